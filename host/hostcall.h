// Calling convention and export markers shared by the filter and the host stand-ins.
#pragma once

#include <cstdint>

// The host calls its filters and libraries with the callee-cleans convention on 32-bit Windows;
// everywhere else the platform's default convention is the only one.
#if defined(_WIN32) && !defined(_WIN64)
#define HOSTCALL __stdcall
#else
#define HOSTCALL
#endif

#if defined(_WIN32)
#define HOST_EXPORT __declspec(dllexport)
#else
#define HOST_EXPORT __attribute__((visibility("default")))
#endif

// Byte offsets of host records are fixed for the 32-bit target only; 64-bit development builds
// keep the field order but let pointers take their natural size.
#if UINTPTR_MAX == 0xFFFFFFFFu
#define HOST_32BIT 1
#else
#define HOST_32BIT 0
#endif

// Wide characters of the host are UTF-16 code units on every platform.
typedef char16_t HostWChar;
