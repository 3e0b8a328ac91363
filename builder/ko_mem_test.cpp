/*
 * Tests that a block is aligned, sized and released once, that an external block is wiped but left
 * for the caller to release, and that a forked verbose run reports on standard error.
 */
#include "builder/ko_resource_builder.h"
#include "testing/support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>

namespace {

TEST(KoMem, BlockIsAlignedAndReleasedOnce)
{
	KO_MEM mem;
	ASSERT_EQ(mem.allocate_ram(3), 0);
	ASSERT_NE(mem.ram, nullptr);
	EXPECT_EQ(uintptr_t(mem.ram) % (2 * MIB), 0u);
	EXPECT_EQ(mem.size, 6 * MIB);
	EXPECT_EQ(mem.count, 3u);
	if (mem.locked) {
		// Only a locked block is zero-filled, so an unlocked run skips this check.
		EXPECT_EQ(mem.ram[mem.size - 1], 0); // zero-filled
	}
	mem.ram[mem.size - 1] = 1; // the whole block is usable
	EXPECT_EQ(mem.free_ram(), 0);
	EXPECT_EQ(mem.ram, nullptr);
	// With ram already null, a second release returns -1.
	EXPECT_EQ(mem.free_ram(), -1);
}

TEST(KoMem, ExternalBlockIsForgottenNotReleased)
{
	KO_MEM mem;
	ASSERT_EQ(mem.allocate_ram(1), 0);
	unsigned char* block = mem.ram;
	bool locked = mem.locked;
	block[0] = 0x5a;
	mem.external = true;
	EXPECT_EQ(mem.free_ram(), 0);
	EXPECT_EQ(mem.ram, nullptr);
	EXPECT_EQ(block[0], 0); // wiped, still ours to release
	// free_ram neither unlocks nor frees an external block, so the test does both.
	if (locked)
		munlock(block, 2 * MIB);
	free(block);
}

TEST(KoMem, VerboseAllocationReportsOnStandardError)
{
	run_result run = run_forked([] {
		KO_MEM mem;
		mem.verbose = true;
		return mem.allocate_ram(1);
	});
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "");
	// The printed address varies, so only the fixed start of the report is compared.
	EXPECT_EQ(run.err.substr(0, 36), ":: page size   2 MB  :: align    2 M");
	EXPECT_EQ(run.err.back(), '\n');
}

} // namespace
