// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/dump.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <set>

#include "archive/archive.h"
#include "archive/engine.h"
#include "archive/postgres.h"
#include "archive/live_import.h"
#include "beacon/system_locale.h"
#include "capture/decoder_state.h"
#include "capture/failure.h"
#include "capture/kss_reader.h"
#include "capture/windows1252.h"
#include "cli/console.h"
#include "cli/frame_printer.h"
#include "cli/live_archiver.h"
#include "cli/live_printer.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "export/hex_writer.h"
#include "formats/frame_format.h"
#include "formats/visible_text.h"
#include "forward/forwarder.h"
#include "live/kiss_link.h"
#include "live/sessions.h"
#include "live/stop_signals.h"
#include "report/reading_limits.h"
#include "report/report_page.h"
#include "sources/frame_source.h"
#include "telemetry/beacon_readings.h"

#ifndef KRVL2_VERSION
#define KRVL2_VERSION "unknown"
#endif

namespace krvl2::cli {

namespace {

using formats::CaptureInfo;
using formats::FrameFormat;

constexpr std::string_view kPrefix = "krvl2-dump: ";

// The user's regional settings with the command line's overrides. A pattern
// given on the command line means its "/" and ":" as they stand.
LocaleSettings localeFor(const DumpOptions& options) {
  LocaleSettings locale = systemLocaleSettings();
  if (options.dateFormat) {
    locale.shortDateFormat = toWindows1252(*options.dateFormat);
    locale.dateSeparator = '/';
  }
  if (options.timeFormat) {
    locale.longTimeFormat = toWindows1252(*options.timeFormat);
    locale.timeSeparator = ':';
  }
  if (options.decimalSeparator) locale.decimalSeparator = toWindows1252(*options.decimalSeparator);
  return locale;
}

// --quiet: the frames are read, checked and imported, and nothing is printed.
class NoOutput : public FrameFormat {
 public:
  void beginCapture(const CaptureInfo&) override {}
  std::optional<std::string> frame(std::int64_t, std::string_view frame, std::string_view) override {
    const telemetry::BeaconReadings readings(frame);
    if (!readings.complete()) return incompleteReason(readings);
    return std::nullopt;
  }
  void endCapture(std::int64_t) override {}
};

bool isLive(const DumpOptions& options) { return options.kissTcp || options.kissDevice || options.follow; }

bool readsArchive(const DumpOptions& options) {
  return options.database && options.captures.empty() && !isLive(options);
}

// Throws a Failure when the format cannot be made (the report's temporary files).
std::unique_ptr<FrameFormat> makeFormat(const DumpOptions& options, Console& console,
                                        const report::ReadingLimits& limits) {
  if (options.quiet) return std::make_unique<NoOutput>();
  switch (options.format) {
    case OutputFormat::Csv:
      return formats::makeCsvFormat(console);
    case OutputFormat::Json:
      return formats::makeJsonFormat(console);
    case OutputFormat::Table:
      return formats::makeTableFormat(console, localeFor(options));
    case OutputFormat::Panel:
      return formats::makePanelFormat(console, localeFor(options),
                                      options.captures.size() > 1 || readsArchive(options));
    case OutputFormat::Html:
      return formats::makeHtmlFormat(console, "krvl2-dump " KRVL2_VERSION, limits, readsArchive(options));
  }
  return nullptr;
}

// What keeps the archive from being read or written; it ends the run. The
// capture being imported then is left out of the archive.
struct ArchiveFailure {
  Failure failure;
  std::string capture;
};

// The run over the captures given, or over the archive's beacons.
class Dump {
 public:
  Dump(const DumpOptions& options, Console& console, archive::ArchiveEngine* archive, const report::ReadingLimits& limits)
      : options_(options), console_(console), format_(makeFormat(options, console, limits)), archive_(archive) {
    if (options.hexOutDirectory) {
      hexDirectory_ = *options.hexOutDirectory;
      while (hexDirectory_.size() > 1 && hexDirectory_.back() == '/') hexDirectory_.pop_back();
    }
  }

  // 0 or 1, as the exit status. Throws ArchiveFailure.
  int capture(const std::string& path) {
    DecoderState exportState;
    Outcome outcome;
    try {
      outcome = printCapture(path, exportState);
    } catch (const Failure& failure) {
      format_->openFailed(path, failure.message());
      console_.tell(path, failure.message());
      return 1;
    } catch (const std::bad_alloc&) {
      // What was held for the capture is given back on the way here.
      console_.tell(path, outOfMemory().message());
      return 1;
    }
    // The export holds the frames, decoded or not, as the window's does: of a
    // capture cut short, the frames before the cut. Output that could not be
    // written ends the run before the capture was read through.
    if (options_.hexOutDirectory && exportState.SatelliteFrameCount > 0 && !console_.outputFailed()) {
      if (!reportingFailures(exportState.HexExportPath, [&] { writeExport(path, exportState); })) return 1;
    }
    return outcome.readToEnd && outcome.everyFrameDecoded && !outcome.linesSkipped ? 0 : 1;
  }

  // Prints the archive's beacons, each capture's in a run of their own: a
  // beacon is shown as the capture of its first reception showed it, under
  // that capture's path and with its number there. 0 or 1, as the exit
  // status. Throws ArchiveFailure.
  int archivedBeacons() {
    int status = 0;
    std::int64_t printed = 0;
    std::optional<std::int64_t> captureId;
    try {
      const auto cursor = archive_->beacons(options_.since, options_.until);
      // Read in the cursor's transaction: of the same moment as its beacons.
      std::optional<archive::ReceptionIndex> receptions;
      if (format_->wantsReceptions()) {
        format_->archiveCaptures(archive_->captureNames());
        receptions = archive_->receptions();
      }
      while (cursor->next()) {
        if (captureId != cursor->captureId()) {
          if (captureId) format_->endCapture(printed);
          captureId = cursor->captureId();
          printed = 0;
          CaptureInfo info;
          info.path = cursor->capturePath();
          info.frameCount = cursor->captureFrames();
          info.firstFrame = cursor->frame();
          format_->beginCapture(info);
        }
        ++printed;
        if (receptions) format_->heardBy(cursor->captureId(), receptions->of(cursor->beaconId()));
        if (!printFrame(*format_, console_, cursor->capturePath(), cursor->frameNumber(), cursor->frame(),
                        cursor->record())) {
          status = 1;
        }
        if (console_.outputFailed()) return 1;
      }
    } catch (const Failure& failure) {
      throw ArchiveFailure{failure, {}};
    }
    if (captureId) format_->endCapture(printed);
    console_.flush();
    return status;
  }

  // What the imports put into the outbox.
  const archive::ForwardingQueued& forwarding() const { return forwarding_; }

  // After the last capture: 0 or 1, as the exit status.
  int finish() {
    try {
      format_->endRun();
    } catch (const Failure& failure) {
      console_.tell(failure.message());
      return 1;
    }
    return 0;
  }

 private:
  struct Outcome {
    bool readToEnd = false;
    bool everyFrameDecoded = true;
    bool linesSkipped = false;
  };

  // The reading of one capture: its frames printed, imported and kept for
  // the export as they come.
  struct CaptureRun {
    std::unique_ptr<sources::FrameSource> reader;
    std::unique_ptr<archive::ArchiveImport> import;
    // Passes over a file (two when the format counts the frames first), and
    // their bytes in all, for the progress line.
    int passes = 1;
    std::uint64_t work = 0;
    std::vector<std::string> skipped;
  };

  Outcome printCapture(const std::string& path, DecoderState& exportState) {
    CaptureRun run;
    run.reader = sources::openFrameSource(path);
    run.import = beginImport(path, *run.reader);
    const CaptureInfo info = readAheadWhenCounted(path, run);
    if (options_.hexOutDirectory) exportState.HexExportPath = exportPathFor(hexDirectory_, path);
    format_->beginCapture(info);
    Outcome outcome;
    const std::optional<std::int64_t> printed = printFrames(path, run, exportState, outcome);
    // What was not read is not imported either: the import is let go.
    if (!printed) return outcome;
    sources::FrameSource& reader = *run.reader;
    if (reader.failure()) format_->readFailed(reader.failure()->message());
    format_->endCapture(*printed);
    console_.endProgress();
    console_.flush();
    if (reader.failure()) {
      console_.tell(path, reader.failure()->message());
    } else {
      outcome.readToEnd = true;
    }
    finishImport(path, run);
    return outcome;
  }

  // The import of the capture into the archive, when there is one and the
  // capture is not in it yet.
  std::unique_ptr<archive::ArchiveImport> beginImport(const std::string& path, sources::FrameSource& reader) {
    if (!archive_) return nullptr;
    archive::ImportStart start;
    try {
      start = archive_->beginImport(path, reader.input());
    } catch (const Failure& failure) {
      throw ArchiveFailure{failure, path};
    }
    // A failure to read it is the capture's, and is reported so.
    if (start.unreadable) throw *start.unreadable;
    return std::move(start.import);
  }

  // What the format is told of the capture before its frames. The panel
  // counts the frames before it shows the first: the capture is read ahead
  // to its end, and its frames then handed out.
  CaptureInfo readAheadWhenCounted(const std::string& path, CaptureRun& run) {
    sources::FrameSource& reader = *run.reader;
    CaptureInfo info;
    info.path = path;
    info.empty = reader.isEmpty();
    info.size = reader.size();
    run.passes = format_->needsFrameCount() && !info.empty ? 2 : 1;
    run.work = reader.size() * static_cast<std::uint64_t>(run.passes);
    if (run.passes == 2) {
      reader.readAhead([&](std::uint64_t position) { console_.progress(path, position, run.work); });
      info.frameCount = reader.satelliteFramesRead();
      info.firstFrame = reader.firstFrame();
      info.readFails = reader.failure().has_value();
    }
    return info;
  }

  // Prints, imports and keeps for the export every frame of the capture;
  // gives the count printed, or nothing when the output failed on the way.
  std::optional<std::int64_t> printFrames(const std::string& path, CaptureRun& run, DecoderState& exportState, Outcome& outcome) {
    sources::FrameSource& reader = *run.reader;
    const auto tellSkipped = [&] {
      for (std::string& line : reader.takeSkipped()) {
        console_.tell(path, line);
        outcome.linesSkipped = true;
        run.skipped.push_back(std::move(line));
      }
    };
    std::int64_t printed = 0;
    while (reader.next()) {
      tellSkipped();
      ++printed;
      if (!printFrame(*format_, console_, path, reader.number(), reader.frame(), reader.record())) {
        outcome.everyFrameDecoded = false;
      }
      if (run.import) {
        try {
          run.import->add(reader.number(), reader.frame(), reader.record());
        } catch (const Failure& failure) {
          throw ArchiveFailure{failure, path};
        }
      }
      if (options_.hexOutDirectory) {
        exportState.SatelliteFrames.append(reader.frame());
        ++exportState.SatelliteFrameCount;
      }
      console_.progress(path, reader.size() * static_cast<std::uint64_t>(run.passes - 1) + reader.position(),
                        run.work);
      if (console_.outputFailed()) return std::nullopt;
    }
    tellSkipped();
    return printed;
  }

  void finishImport(const std::string& path, CaptureRun& run) {
    if (!run.import) return;
    try {
      if (run.import->finish(readFailureText(run.reader->failure(), run.skipped))) {
        forwarding_ += run.import->forwarding();
      }
    } catch (const Failure& failure) {
      throw ArchiveFailure{failure, path};
    }
  }

  // What the archive keeps of why a capture was not read whole: the failure
  // that cut it short, or the lines of an export that were skipped.
  static std::optional<std::string> readFailureText(const std::optional<Failure>& failure,
                                                    const std::vector<std::string>& skipped) {
    constexpr std::size_t kLinesKept = 20;
    std::string text = failure ? failure->message() : "";
    for (std::size_t i = 0; i < skipped.size() && i < kLinesKept; ++i) text += (text.empty() ? "" : "\n") + skipped[i];
    if (skipped.size() > kLinesKept) {
      text += "\nand " + std::to_string(skipped.size() - kLinesKept) + " more lines skipped";
    }
    if (text.empty()) return std::nullopt;
    return text;
  }

  void writeExport(const std::string& path, const DecoderState& exportState) {
    // Two captures of the same name would share one export file; the second
    // must not silently replace the first.
    if (!exportsWritten_.insert(exportState.HexExportPath).second) {
      throw Failure("already the export of an earlier capture; not replaced by that of " + path);
    }
    WriteHexFile(exportState);
  }

  // Runs `work`; false when it failed, which is then reported for `path`.
  // Memory that runs out is a failure like any other: what was held for the
  // capture is given back as the failure travels here.
  template <typename Work>
  bool reportingFailures(const std::string& path, Work&& work) {
    try {
      work();
      return true;
    } catch (const Failure& failure) {
      console_.tell(path, failure.message());
    } catch (const std::bad_alloc&) {
      console_.tell(path, outOfMemory().message());
    }
    return false;
  }

  const DumpOptions& options_;
  Console& console_;
  std::unique_ptr<FrameFormat> format_;
  archive::ArchiveEngine* archive_;
  std::string hexDirectory_;
  std::set<std::string> exportsWritten_;
  archive::ForwardingQueued forwarding_;
};

void writeLine(int fd, const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto written = ::write(fd, rest.data(), rest.size());
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A wrong command line, --help and --version are answered before anything
// is opened: the exit status then, or nothing.
std::optional<int> answerAtOnce(const ParsedCommandLine& parsed, int outputFd, int errorFd) {
  if (!parsed.error.empty()) {
    writeLine(errorFd, formats::visibleText(std::string(kPrefix) + parsed.error) + "\n");
    return 2;
  }
  if (parsed.options.help || parsed.options.version) {
    writeLine(outputFd, parsed.options.help ? helpText() : versionText());
    return 0;
  }
  return std::nullopt;
}

// Whether the capture `path` ("-": standard input) is the file `other`,
// by any path.
bool isSameFile(const std::string& path, const std::string& other) {
  if (path != "-") return sameFile(path, other);
  struct stat input {};
  struct stat named {};
  return ::fstat(STDIN_FILENO, &input) == 0 && ::stat(other.c_str(), &named) == 0 && input.st_dev == named.st_dev &&
         input.st_ino == named.st_ino;
}

// The archive is never imported into itself, nor a live session's capture
// file (the record, the capture followed): nothing when no capture is it;
// otherwise the exit status.
std::optional<int> refuseArchiveAsCapture(const DumpOptions& options, int errorFd) {
  if (!options.database) return std::nullopt;
  if (isLive(options)) {
    const std::optional<std::string> capture = options.follow ? options.captures.front() : options.record;
    if (!capture || !sameFile(*capture, *options.database)) return std::nullopt;
    writeLine(errorFd, formats::visibleText(std::string(kPrefix) + "the capture " + *capture + " is the archive " +
                                            *options.database + "; choose another file") +
                           "\n");
    return 2;
  }
  for (const std::string& path : options.captures) {
    if (isSameFile(path, *options.database)) {
      writeLine(errorFd, formats::visibleText(std::string(kPrefix) + "the capture " + path + " is the archive " +
                                              *options.database + "; it is not imported into itself") +
                             "\n");
      return 2;
    }
  }
  return std::nullopt;
}

// A page of charts and script means nothing on a terminal, and pours out
// more than a screen can hold: the exit status of its refusal, or nothing.
std::optional<int> refuseReportOnTerminal(const DumpOptions& options, int outputFd, int errorFd) {
  if (options.format != OutputFormat::Html || options.outputFile || options.quiet || ::isatty(outputFd) != 1) {
    return std::nullopt;
  }
  writeLine(errorFd, std::string(kPrefix) +
                         "the html report is a page for a browser: write it to a file with -o FILE "
                         "(or redirect standard output)\n");
  return 2;
}

// The limits of --limits, read before anything else is: the exit status of
// a file refused, or nothing.
std::optional<int> readLimits(const DumpOptions& options, report::ReadingLimits& limits, int errorFd) {
  if (!options.limits) return std::nullopt;
  std::vector<std::string> readings;
  for (const report::ChartColumn& chart : report::chartColumns()) readings.emplace_back(chart.column);
  try {
    limits = report::ReadingLimits::fromFile(*options.limits, readings);
  } catch (const Failure& failure) {
    writeLine(errorFd, formats::visibleText(std::string(kPrefix) + *options.limits + ": " + failure.message()) + "\n");
    return 2;
  }
  return std::nullopt;
}

// Makes the new file that -o names, which is never one of the captures nor
// the archive. Nothing when it was made; otherwise the exit status.
std::optional<int> openOutputFile(const DumpOptions& options, std::unique_ptr<OutputFile>& file, int errorFd) {
  const std::string& output = *options.outputFile;
  for (const std::string& path : options.captures) {
    if (sameFile(output, path)) {
      writeLine(errorFd, std::string(kPrefix) + "the output " + output + " is the capture " + path +
                             "; choose another file\n");
      return 2;
    }
  }
  if (options.database && sameFile(output, *options.database)) {
    writeLine(errorFd, std::string(kPrefix) + "the output " + output + " is the archive " + *options.database +
                           "; choose another file\n");
    return 2;
  }
  // Replaced at the end of the session, the record would be lost.
  if (options.record && samePlace(output, *options.record)) {
    writeLine(errorFd, std::string(kPrefix) + "the output " + output + " is the record " + *options.record +
                           "; choose another file\n");
    return 2;
  }
  if (options.kissDevice && sameFile(output, *options.kissDevice)) {
    writeLine(errorFd, std::string(kPrefix) + "the output " + output + " is the device " + *options.kissDevice +
                           "; choose another file\n");
    return 2;
  }
  try {
    file = std::make_unique<OutputFile>(output);
  } catch (const Failure& failure) {
    writeLine(errorFd, std::string(kPrefix) + output + ": " + failure.message() + "\n");
    return 1;
  }
  return std::nullopt;
}

live::ReceptionSettings receptionSettingsOf(const DumpOptions& options) {
  live::ReceptionSettings settings;
  settings.kissTcp = options.kissTcp;
  settings.kissDevice = options.kissDevice;
  if (options.baud) settings.baud = std::stoi(*options.baud);
  settings.record = options.record;
  // A folder is recorded into a capture a day.
  std::error_code error;
  settings.recordDaily = options.record && std::filesystem::is_directory(*options.record, error);
  return settings;
}

// The archive of a live session, opened before the session starts: nothing
// when there is none, or it cannot be used (said).
std::optional<std::unique_ptr<archive::LiveImport>> openLiveImport(const DumpOptions& options, Console& console,
                                                                   int errorFd) {
  if (!options.database) return std::unique_ptr<archive::LiveImport>();
  try {
    return std::make_unique<archive::LiveImport>(*options.database, noticesTo(errorFd),
                                                 forward::Forwarder::outboxNames(options.forward),
                                                 options.callsign.value_or(""));
  } catch (const Failure& failure) {
    console.tell(archive::shownLocation(*options.database), failure.message());
    return std::nullopt;
  }
}

// What the archive got of the session, said after its summary: 0, or 1 when
// beacons could not be stored.
int tellArchived(const std::string& database, const archive::LiveImport::Outcome& outcome, Console& console) {
  // A session that never began has nothing to say of the archive.
  if (!outcome.began) return 0;
  std::string line = std::to_string(outcome.stored) + (outcome.stored == 1 ? " beacon" : " beacons") + " stored";
  if (outcome.waitedSeconds > 0) {
    line += ", after waiting " + std::to_string(outcome.waitedSeconds) + " s for another program writing to it";
  }
  console.tell(database, line);
  if (outcome.notStored == 0) return 0;
  console.tell(database, std::to_string(outcome.notStored) +
                             (outcome.notStored == 1 ? " beacon" : " beacons") + " could not be stored (" +
                             outcome.failure + ")");
  return 1;
}

forward::ForwardSettings forwardSettingsOf(const DumpOptions& options) {
  forward::ForwardSettings settings;
  settings.urls = options.forward;
  settings.station.noradId = std::stoll(*options.noradId);
  settings.station.callsign = *options.callsign;
  if (options.location) {
    const auto place = forward::parseLocation(*options.location);
    settings.station.latitude = place->first;
    settings.station.longitude = place->second;
  }
  return settings;
}

// The forwarding of --forward, started beside whatever fills the outbox:
// nothing when there is none, or it cannot start (said).
std::optional<std::unique_ptr<forward::Forwarder>> startForwarding(const DumpOptions& options, Console& console,
                                                                   int errorFd) {
  if (options.forward.empty()) return std::unique_ptr<forward::Forwarder>();
  try {
    return std::make_unique<forward::Forwarder>(*options.database, forwardSettingsOf(options), noticesTo(errorFd));
  } catch (const Failure& failure) {
    console.tell(archive::shownLocation(*options.database), failure.message());
    return std::nullopt;
  }
}

// What forwarding did, said at the end: each server's counts, and the
// beacons that could not be forwarded for want of a reception time.
void tellForwarded(forward::Forwarder& forwarder, const archive::ForwardingQueued& queued, Console& console) {
  forwarder.stop();
  for (const forward::ForwardCounts& counts : forwarder.counts()) {
    std::string line = std::to_string(counts.sent) + " sent, " + std::to_string(counts.refused) + " refused";
    if (counts.waiting > 0) line += ", " + std::to_string(counts.waiting) + " wait to be sent by a later run";
    console.tell(counts.server, line);
  }
  if (queued.untimed > 0) {
    console.tell(std::to_string(queued.untimed) + (queued.untimed == 1 ? " beacon" : " beacons") +
                 " without a reception time not forwarded");
  }
}

// One capture's frames as they arrive, until `stop` (Ctrl+C, SIGTERM or
// SIGHUP), which ends with the session, each beacon also into the archive
// when there is one: the exit status, or nothing when the session could not
// start.
std::optional<int> runLive(const DumpOptions& options, Console& console, const report::ReadingLimits& limits,
                           std::optional<live::StopSignals>& stop, int errorFd) {
  if (options.kissDevice) {
    struct stat info {};
    if (::stat(options.kissDevice->c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      console.tell(*options.kissDevice, std::string(live::kRegularFileAsDevice) +
                                            "; to read a capture that another program writes, use --follow");
      return std::nullopt;
    }
  }
  std::unique_ptr<FrameFormat> format;
  int status = 0;
  auto import = openLiveImport(options, console, errorFd);
  if (!import) return std::nullopt;
  auto forwarder = startForwarding(options, console, errorFd);
  if (!forwarder) return std::nullopt;
  try {
    format = makeFormat(options, console, limits);
    LivePrinter printer(console, *format);
    std::optional<LiveArchiver> archiver;
    if (*import) archiver.emplace(printer, **import);
    live::SessionSink& sink = archiver ? static_cast<live::SessionSink&>(*archiver) : printer;
    status = options.follow ? live::follow(options.captures.front(), sink, *stop)
                            : live::receive(receptionSettingsOf(options), sink, *stop);
  } catch (const Failure& failure) {
    console.tell(failure.message());
    return std::nullopt;
  }
  if (*import) {
    // The last beacons go into the archive, and the outbox, before
    // forwarding stops: they wait there for the next run.
    const archive::LiveImport::Outcome outcome = (*import)->finish();
    status |= tellArchived(archive::shownLocation(*options.database), outcome, console);
    if (*forwarder) tellForwarded(**forwarder, outcome.forwarding, console);
  }
  // What is written after the session is stopped by a signal as any run is.
  stop.reset();
  if (!console.outputClosed()) {
    try {
      format->endRun();
    } catch (const Failure& failure) {
      console.tell(failure.message());
      status = 1;
    }
  }
  return status;
}

// How long a run over captures keeps trying a server that fails before it
// leaves what waits to a later run.
constexpr std::chrono::seconds kForwardPatience{60};

// The captures' beacons forwarded after they went in, with what waited from
// earlier runs, until nothing waits, every server failed for a while, or
// Ctrl+C or SIGTERM.
void forwardCaptures(const DumpOptions& options, const archive::ForwardingQueued& queued, Console& console,
                     int errorFd) {
  console.flush();
  // Ctrl+C and SIGTERM end forwarding from before its first try: what was
  // not sent is counted, and waits.
  std::optional<live::StopSignals> stop;
  try {
    stop.emplace();
  } catch (const Failure& failure) {
    console.tell(failure.message());
  }
  auto forwarder = startForwarding(options, console, errorFd);
  if (!forwarder || !*forwarder) return;
  if (stop) {
    (*forwarder)->endWhenDone(kForwardPatience);
    while (!(*forwarder)->done() && !stop->requested()) {
      pollfd wait{stop->descriptor(), POLLIN, 0};
      ::poll(&wait, 1, 100);
    }
  }
  tellForwarded(**forwarder, queued, console);
}

// The captures given, or the archive's beacons: the exit status, or nothing
// when the run stopped before its end, whose output is then not kept.
std::optional<int> runCaptures(const DumpOptions& options, Console& console, const report::ReadingLimits& limits,
                               int errorFd) {
  std::unique_ptr<archive::ArchiveEngine> archive;
  if (options.database) {
    const std::string& database = *options.database;
    try {
      archive = archive::openArchive(
          database, readsArchive(options) ? archive::Access::Read : archive::Access::Write, [&] {
            console.tell(archive::shownLocation(database),
                         "another program is writing into the archive; waiting until it is done");
          });
      archive->forwardTo(forward::Forwarder::outboxNames(options.forward));
      archive->forwardAs(options.callsign.value_or(""));
    } catch (const Failure& failure) {
      console.tell(archive::shownLocation(*options.database), failure.message());
      return std::nullopt;
    }
  }
  std::unique_ptr<Dump> dump;
  try {
    dump = std::make_unique<Dump>(options, console, archive.get(), limits);
  } catch (const Failure& failure) {
    // The report's temporary files.
    console.tell(failure.message());
    return std::nullopt;
  }
  int status = 0;
  try {
    if (readsArchive(options)) status = dump->archivedBeacons();
    for (const std::string& path : options.captures) {
      status |= dump->capture(path);
      if (console.outputFailed()) break;
    }
  } catch (const ArchiveFailure& stopped) {
    console.flush();
    std::string message = stopped.failure.message();
    if (!stopped.capture.empty()) message += "; " + stopped.capture + " was not imported";
    console.tell(archive::shownLocation(*options.database), message);
    return std::nullopt;
  }
  if (!console.outputFailed()) status |= dump->finish();
  if (!options.forward.empty()) forwardCaptures(options, dump->forwarding(), console, errorFd);
  return status;
}

// The archive copied whole into another: the exit status.
int runCopy(const DumpOptions& options, Console& console) {
  const std::string source = archive::shownLocation(*options.database);
  const std::string target = archive::shownLocation(*options.copyTo);
  std::unique_ptr<archive::ArchiveEngine> from;
  std::unique_ptr<archive::ArchiveEngine> to;
  try {
    from = archive::openArchive(*options.database, archive::Access::Read);
  } catch (const Failure& failure) {
    console.tell(source, failure.message());
    return 1;
  }
  try {
    to = archive::openArchive(*options.copyTo, archive::Access::Write, [&] {
      console.tell(target, "another program is writing into the archive; waiting until it is done");
    });
  } catch (const Failure& failure) {
    console.tell(target, failure.message());
    return 1;
  }
  try {
    const archive::CopyOutcome copied = archive::copyArchive(*from, *to);
    const auto captures = [](std::int64_t n) { return std::to_string(n) + (n == 1 ? " capture" : " captures"); };
    std::string outbox;
    if (copied.forwarding > 0) {
      outbox = " and their outbox (" + std::to_string(copied.forwarding) + (copied.forwarding == 1 ? " row)" : " rows)");
    }
    console.tell(target, captures(copied.captures) + " copied with " + std::to_string(copied.receptions) +
                             (copied.receptions == 1 ? " reception" : " receptions") + outbox + ", " +
                             captures(copied.alreadyThere) + " there already");
  } catch (const Failure& failure) {
    console.tell(target, failure.message() + "; the captures copied before it are kept, and the same command "
                                             "again copies the rest");
    return 1;
  }
  return 0;
}

// Writes what is left of the output and puts the -o file in its place: the
// exit status, `status` when both went well.
int finishOutput(Console& console, OutputFile* file, const std::string& outputName, int status) {
  console.flush();
  // A live session's output that its reader did not take in time.
  if (!console.drainLive() && !console.outputFailed()) {
    console.tell(outputName, "not read for a while; the rest of the output was left out");
    status = 1;
  }
  if (console.outputFailed()) {
    // A reader that stopped reading (`| head`) got what it asked for.
    if (console.outputError() == EPIPE) return 1;
    console.tell(outputName, systemFailure(console.outputError()).message());
    return 1;
  }
  if (file) {
    try {
      file->commit();
    } catch (const Failure& failure) {
      console.tell(outputName, failure.message());
      return 1;
    }
  }
  return status;
}

}  // namespace

int runDump(const std::vector<std::string>& arguments, int outputFd, int errorFd) {
  const ParsedCommandLine parsed = parseCommandLine(arguments);
  if (const auto answered = answerAtOnce(parsed, outputFd, errorFd)) return *answered;
  const DumpOptions& options = parsed.options;
  if (const auto refused = refuseArchiveAsCapture(options, errorFd)) return *refused;
  if (const auto refused = refuseReportOnTerminal(options, outputFd, errorFd)) return *refused;
  report::ReadingLimits limits;
  if (const auto refused = readLimits(options, limits, errorFd)) return *refused;
  // A live session takes Ctrl+C, SIGTERM and SIGHUP as its stop from before
  // its -o file is made, so that no such signal removes that file instead.
  std::optional<live::StopSignals> stop;
  if (isLive(options)) {
    try {
      stop.emplace();
    } catch (const Failure& failure) {
      writeLine(errorFd, std::string(kPrefix) + failure.message() + "\n");
      return 1;
    }
  }
  std::unique_ptr<OutputFile> file;
  if (options.outputFile) {
    if (const auto refused = openOutputFile(options, file, errorFd)) return *refused;
    outputFd = file->fd();
  }
  Console console(outputFd, errorFd, ::isatty(errorFd) == 1);
  if (options.copyTo) return runCopy(options, console);
  // A live session never waits for the reader of its output.
  if (isLive(options)) console.beginLive(options.outputFile.value_or("standard output"));
  const std::optional<int> status =
      isLive(options) ? runLive(options, console, limits, stop, errorFd)
                      : runCaptures(options, console, limits, errorFd);
  if (!status) return 1;
  return finishOutput(console, file.get(), options.outputFile.value_or("standard output"), *status);
}

}  // namespace krvl2::cli
