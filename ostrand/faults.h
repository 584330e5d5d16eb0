// Fault injection shared by the memory and file units of the kernel stand-in.
#pragma once

// Count one allocation or reallocation attempt of this thread; true when it must fail.
bool ostiAllocationMustFail();
// Count one file write attempt of this thread; true when it must fail.
bool ostiWriteMustFail();
