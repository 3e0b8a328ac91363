#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t KIB = 1024;
inline constexpr size_t MIB = 1024 * KIB;

// One aligned block of memory, taken once. Holds no block when ram is null.
class KO_MEM {
public:
	bool external = false; // free_ram wipes the block and forgets it without releasing
	bool locked = false;   // mlock succeeded
	bool verbose = false;  // allocate_ram reports on standard error
	size_t page_size;
	size_t granularity;
	size_t count = 0;      // units of `align` bytes
	size_t align = 2 * MIB;
	size_t size = 0;
	unsigned char* ram = nullptr;

	KO_MEM();
	~KO_MEM();
	KO_MEM(const KO_MEM&) = delete;
	KO_MEM& operator=(const KO_MEM&) = delete;

	// `units` blocks of 2 MiB, aligned to 2 MiB, locked and zero-filled when the
	// system allows the lock. Returns 0, or -1 after reporting on standard error.
	int allocate_ram(size_t units);
	// Wipes a locked block before releasing it. Returns 0, or -1 when none is held.
	int free_ram();
};
