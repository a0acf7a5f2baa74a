/*
 * Windows answers to the same questions: no permission bits that bind, no FIFOs, and lock holders
 * that may go unnamed, so the cases that need these skip.
 */
#include "test_system.h"

#include <windows.h>

namespace vornicle::test {

bool PermissionBitsBind()
{
    return false;
}

bool HasPermissionBits()
{
    return false;
}

long TestProcessId()
{
    return static_cast<long>(GetCurrentProcessId());
}

bool HoldersAlwaysNamed()
{
    return false;
}

const char* ExecutableSuffix()
{
    return ".exe";
}

bool MakeFifo(const std::string&)
{
    return false;
}

void PokeFifo(const std::string&) {}

}  // namespace vornicle::test
