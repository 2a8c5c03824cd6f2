// Syntax check of the macOS sources: the dynamic store call they use, from
// Apple's public System Configuration reference.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

typedef const struct __SCDynamicStore* SCDynamicStoreRef;

extern "C" CFStringRef SCDynamicStoreCopyComputerName(SCDynamicStoreRef store, CFStringEncoding* nameEncoding);
