// Allocations that fail on purpose: this test program replaces the global operator new, so that
// a test can make one allocation of the add-on module throw std::bad_alloc, as a full heap would.
#pragma once

namespace zel::test {

// From now on, the n-th operator new that the add-on module's own code makes on the calling
// thread (1 is the next one) throws std::bad_alloc. Allocations of the platform and of the test
// are left alone: what a full heap does to them is no concern of the add-on. 0 disarms.
void FailAllocation(int n);
// Whether the armed failure has happened since the last FailAllocation; disarms. *left, when
// given, gets how many allocations were still to come before it.
bool AllocationFailed(int* left = nullptr);

// The same for the threads that a library started: from now on, the n-th operator new of the
// add-on module's own code on any thread whose entry function is in `library` (a part of its file
// name, such as "qndLumvexIE") throws std::bad_alloc. 0 disarms.
void FailAllocationInThreadsOf(const char* library, int n);
// Whether the failure armed by FailAllocationInThreadsOf has happened; disarms once it has.
bool AllocationFailedInThreads();

}  // namespace zel::test
