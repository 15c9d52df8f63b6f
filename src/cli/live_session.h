// krvl2-dump while a pass is received: each beacon printed the moment its
// frame is complete, until Ctrl+C or SIGTERM ends the session cleanly with a
// summary line on standard error.
//
// Reception reads a modem's KISS server or a serial line, comes back after a
// drop, and may record every frame as a capture; following reads a capture
// that another program is still writing.
#pragma once

#include "cli/console.h"
#include "cli/formats.h"
#include "cli/options.h"

namespace krvl2::cli {

// 0 when stopped by a signal, 1 when the input could not be used at all or
// the output or the record could not be written.
int runReception(const DumpOptions& options, Console& console, FrameFormat& format);
int runFollow(const DumpOptions& options, Console& console, FrameFormat& format);

}  // namespace krvl2::cli
