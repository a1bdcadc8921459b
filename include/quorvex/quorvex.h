// Quorvex: a ZIP archive library. Everything a caller needs is in these headers; see
// docs/library.md for building, installing and linking.
#pragma once

#include "quorvex/editor.h"
#include "quorvex/entry_reader.h"
#include "quorvex/interrupts.h"
#include "quorvex/options.h"
#include "quorvex/reader.h"
#include "quorvex/status.h"
#include "quorvex/stream_reader.h"
#include "quorvex/streams.h"
#include "quorvex/tree_walk.h"
#include "quorvex/version.h"
#include "quorvex/writer.h"
