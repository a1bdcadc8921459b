// QUORVEX_API marks what the shared library exports: the public API and nothing else (everything
// else is built with hidden visibility). A static build exports nothing and needs no marks.
#pragma once

#if defined(QUORVEX_SHARED)
#if defined(_WIN32)
#if defined(QUORVEX_BUILDING)
#define QUORVEX_API __declspec(dllexport)
#else
#define QUORVEX_API __declspec(dllimport)
#endif
#else
#define QUORVEX_API __attribute__((visibility("default")))
#endif
#else
#define QUORVEX_API
#endif
