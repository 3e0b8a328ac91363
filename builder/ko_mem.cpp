/*
 * Takes one block of 2 MiB units with aligned_alloc, tries to lock it in RAM with mlock, and
 * zero-fills it only when the lock succeeds; free_ram wipes and releases it. free_ram recomputes
 * size from align and count, so allocate_ram must set both.
 */
#include "builder/ko_mem.h"

#include "lib/console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <sys/mman.h>
#include <unistd.h>

KO_MEM::KO_MEM() : page_size(size_t(getpagesize())), granularity(65536)
{
	long stack_min = sysconf(_SC_THREAD_STACK_MIN);
	if (stack_min > long(granularity))
		granularity = size_t(stack_min);
}

KO_MEM::~KO_MEM()
{
	free_ram();
}

int KO_MEM::allocate_ram(size_t units)
{
	// A shift by 21 multiplies by 2 MiB: 3 units give 6 MiB.
	size = units << 21;
	external = false;
	count = units;
	align = 2 * MIB;
	if (verbose)
		fwprintf(stderr, L":: page size %3u MB  ", 2u);
	ram = static_cast<unsigned char*>(aligned_alloc(align, size));
	// When aligned_alloc returns null, locked stays false, so the zero-fill below is skipped.
	locked = ram && mlock(ram, size) == 0;
	if (verbose)
		fwprintf(stderr, L":: align %4u MB RAM at: 0x%08x %s\n", unsigned(size >> 20),
		         unsigned(uintptr_t(ram)), locked ? "[LOCKED]" : "");
	if (locked)
		memset(ram, 0, size);
	if (!ram) {
		print_format_stderr(errno, L"!! _aligned_malloc() failed to allocate RAM!");
		return -1;
	}
	return 0;
}

int KO_MEM::free_ram()
{
	if (!ram)
		return -1;
	size = align * count;
	if (external || locked)
		explicit_bzero(ram, size); // a plain memset before free may be optimised away
	if (external) {
		ram = nullptr;
		return 0;
	}
	if (locked)
		munlock(ram, size);
	free(ram);
	ram = nullptr;
	return 0;
}
