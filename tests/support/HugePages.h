#pragma once

// What the kernel says of transparent huge pages, for the tests of blocks mapped on huge pages.

// The "THPeligible" value of the mapping that holds `address` in /proc/self/smaps, or -1 when the
// kernel does not report it.
int hugePageEligible(const void* address);

// True when the kernel has transparent huge pages off.
bool transparentHugePagesOff();
