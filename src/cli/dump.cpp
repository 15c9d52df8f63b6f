#include "cli/dump.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <set>

#include "archive/archive.h"
#include "beacon/system_locale.h"
#include "capture/decoder_state.h"
#include "capture/failure.h"
#include "capture/kss_reader.h"
#include "cli/beacon_readings.h"
#include "cli/console.h"
#include "cli/formats.h"
#include "cli/frame_source.h"
#include "cli/live_session.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/visible_text.h"
#include "export/hex_writer.h"

namespace krvl2::cli {

namespace {

constexpr std::string_view kPrefix = "krvl2-dump: ";

// The user's regional settings with the command line's overrides. A pattern
// given on the command line means its "/" and ":" as they stand.
LocaleSettings localeFor(const DumpOptions& options) {
  LocaleSettings locale = systemLocaleSettings();
  if (options.dateFormat) {
    locale.shortDateFormat = toWindows1252(*options.dateFormat);
    locale.dateSeparator = "/";
  }
  if (options.timeFormat) {
    locale.longTimeFormat = toWindows1252(*options.timeFormat);
    locale.timeSeparator = ":";
  }
  if (options.decimalSeparator) locale.decimalSeparator = toWindows1252(*options.decimalSeparator);
  return locale;
}

// --quiet: the frames are read, checked and imported, and nothing is printed.
class NoOutput : public FrameFormat {
 public:
  void beginCapture(const CaptureInfo&) override {}
  std::optional<std::string> frame(std::int64_t, std::string_view frame, std::string_view) override {
    const BeaconReadings readings(frame);
    if (!readings.complete()) return incompleteReason(readings);
    return std::nullopt;
  }
  void endCapture(std::int64_t) override {}
};

bool readsArchive(const DumpOptions& options) { return options.database && options.captures.empty(); }

std::unique_ptr<FrameFormat> makeFormat(const DumpOptions& options, Console& console) {
  if (options.quiet) return std::make_unique<NoOutput>();
  switch (options.format) {
    case OutputFormat::Csv:
      return makeCsvFormat(console);
    case OutputFormat::Json:
      return makeJsonFormat(console);
    case OutputFormat::Table:
      return makeTableFormat(console, localeFor(options));
    case OutputFormat::Panel:
      return makePanelFormat(console, localeFor(options), options.captures.size() > 1 || readsArchive(options));
    case OutputFormat::Html:
      return makeHtmlFormat(console, localeFor(options));
  }
  return nullptr;
}

// What keeps the archive from being read or written; it ends the run. The
// capture being imported then is left out of the archive.
struct ArchiveFailure {
  Failure failure;
  std::string capture;
};

class Dump {
 public:
  Dump(const DumpOptions& options, Console& console, archive::Archive* archive)
      : options_(options), console_(console), format_(makeFormat(options, console)), archive_(archive) {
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
      report(path, failure.message());
      return 1;
    } catch (const std::bad_alloc&) {
      // What was held for the capture is given back on the way here.
      report(path, outOfMemory().message());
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
        if (!printFrame(cursor->capturePath(), cursor->frameNumber(), cursor->frame(), cursor->record())) status = 1;
        if (console_.outputFailed()) return 1;
      }
    } catch (const Failure& failure) {
      throw ArchiveFailure{failure, {}};
    }
    if (captureId) format_->endCapture(printed);
    console_.flush();
    return status;
  }

  // After the last capture: 0 or 1, as the exit status.
  int finish() {
    try {
      format_->endRun();
    } catch (const Failure& failure) {
      console_.endProgress();
      console_.report(std::string(kPrefix) + failure.message());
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

  // Prints one frame; false when it could not be decoded in full (and says why).
  bool printFrame(const std::string& path, std::int64_t number, std::string_view frame, std::string_view record) {
    std::optional<std::string> problem;
    try {
      problem = format_->frame(number, frame, record);
    } catch (const Failure& failure) {
      problem = failure.message();
      format_->frameFailed(*problem);
    }
    if (problem) report(path, "frame " + std::to_string(number) + ": " + *problem);
    return !problem;
  }

  // The import of a capture into the archive, when there is one and the
  // capture is not in it yet. A file's content is known before it is read;
  // anything read once is hashed as it is read.
  std::unique_ptr<archive::CaptureImport> beginImport(const std::string& path, FrameSource& reader,
                                                      std::optional<archive::CaptureContent>& content,
                                                      std::shared_ptr<archive::ContentHash>& hash) {
    if (!archive_) return nullptr;
    CaptureInput& input = reader.input();
    if (input.isRegularFile()) {
      // A failure to read it is the capture's, and is reported so.
      content = archive::contentOf(input);
    } else {
      hash = std::make_shared<archive::ContentHash>();
      input.observeReads([hash](std::span<const std::uint8_t> bytes) { hash->add(bytes); });
    }
    try {
      if (content && archive_->holds(*content)) return nullptr;
      return archive_->beginImport(path);
    } catch (const Failure& failure) {
      throw ArchiveFailure{failure, path};
    }
  }

  Outcome printCapture(const std::string& path, DecoderState& exportState) {
    const auto reader = openFrameSource(path);
    std::optional<archive::CaptureContent> content;
    std::shared_ptr<archive::ContentHash> hash;
    auto import = beginImport(path, *reader, content, hash);
    CaptureInfo info;
    info.path = path;
    info.empty = reader->isEmpty();
    info.size = reader->size();
    // The panel counts the frames before it shows the first: the capture is
    // read ahead to its end, and its frames then handed out.
    const int passes = format_->needsFrameCount() && !info.empty ? 2 : 1;
    const std::uint64_t work = reader->size() * static_cast<std::uint64_t>(passes);
    if (passes == 2) {
      reader->readAhead([&](std::uint64_t position) { console_.progress(path, position, work); });
      info.frameCount = reader->satelliteFramesRead();
      info.firstFrame = reader->firstFrame();
      info.readFails = reader->failure().has_value();
    }

    Outcome outcome;
    std::vector<std::string> skipped;
    const auto reportSkipped = [&] {
      for (std::string& line : reader->takeSkipped()) {
        report(path, line);
        outcome.linesSkipped = true;
        skipped.push_back(std::move(line));
      }
    };
    const bool exporting = options_.hexOutDirectory.has_value();
    if (exporting) exportState.HexExportPath = exportPathFor(hexDirectory_, path);
    format_->beginCapture(info);
    std::int64_t printed = 0;
    while (reader->next()) {
      reportSkipped();
      ++printed;
      if (!printFrame(path, reader->number(), reader->frame(), reader->record())) outcome.everyFrameDecoded = false;
      if (import) {
        try {
          import->add(reader->number(), reader->frame(), reader->record());
        } catch (const Failure& failure) {
          throw ArchiveFailure{failure, path};
        }
      }
      if (exporting) {
        exportState.SatelliteFrames.append(reader->frame());
        ++exportState.SatelliteFrameCount;
      }
      console_.progress(path, reader->size() * static_cast<std::uint64_t>(passes - 1) + reader->position(), work);
      // What was not read is not imported either: the import is let go.
      if (console_.outputFailed()) return outcome;
    }
    reportSkipped();
    if (reader->failure()) format_->readFailed(reader->failure()->message());
    format_->endCapture(printed);
    console_.endProgress();
    console_.flush();
    if (reader->failure()) {
      report(path, reader->failure()->message());
    } else {
      outcome.readToEnd = true;
    }
    if (import) {
      try {
        import->finish(content ? *content : hash->finish(), readFailureText(reader->failure(), skipped));
      } catch (const Failure& failure) {
        throw ArchiveFailure{failure, path};
      }
    }
    return outcome;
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
      report(path, failure.message());
    } catch (const std::bad_alloc&) {
      report(path, outOfMemory().message());
    }
    return false;
  }

  void report(const std::string& path, const std::string& message) {
    console_.endProgress();
    console_.report(std::string(kPrefix) + path + ": " + message);
  }

  const DumpOptions& options_;
  Console& console_;
  std::unique_ptr<FrameFormat> format_;
  archive::Archive* archive_;
  std::string hexDirectory_;
  std::set<std::string> exportsWritten_;
};

void writeLine(int fd, const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto written = ::write(fd, rest.data(), rest.size());
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

int runDump(const std::vector<std::string>& arguments, int outputFd, int errorFd) {
  const ParsedCommandLine parsed = parseCommandLine(arguments);
  if (!parsed.error.empty()) {
    writeLine(errorFd, visibleText(std::string(kPrefix) + parsed.error) + "\n");
    return 2;
  }
  const DumpOptions& options = parsed.options;
  if (options.help || options.version) {
    writeLine(outputFd, options.help ? helpText() : versionText());
    return 0;
  }

  std::unique_ptr<OutputFile> file;
  if (options.outputFile) {
    for (const std::string& path : options.captures) {
      if (sameFile(*options.outputFile, path)) {
        writeLine(errorFd, std::string(kPrefix) + "the output " + *options.outputFile + " is the capture " + path +
                               "; choose another file\n");
        return 2;
      }
    }
    if (options.database && sameFile(*options.outputFile, *options.database)) {
      writeLine(errorFd, std::string(kPrefix) + "the output " + *options.outputFile + " is the archive " +
                             *options.database + "; choose another file\n");
      return 2;
    }
    try {
      file = std::make_unique<OutputFile>(*options.outputFile);
    } catch (const Failure& failure) {
      writeLine(errorFd, std::string(kPrefix) + *options.outputFile + ": " + failure.message() + "\n");
      return 1;
    }
    outputFd = file->fd();
  }
  const std::string outputName = options.outputFile ? *options.outputFile : "standard output";

  Console console(outputFd, errorFd, ::isatty(errorFd) == 1);
  std::unique_ptr<archive::Archive> archive;
  if (options.database) {
    try {
      archive = std::make_unique<archive::Archive>(*options.database);
    } catch (const Failure& failure) {
      console.report(std::string(kPrefix) + *options.database + ": " + failure.message());
      return 1;
    }
  }
  std::unique_ptr<Dump> dump;
  int status = 0;
  if (options.kissTcp || options.kissDevice || options.follow) {
    // Live: one capture's frames as they arrive, until stopped.
    const auto format = makeFormat(options, console);
    status = options.follow ? runFollow(options, console, *format) : runReception(options, console, *format);
    if (!console.outputFailed()) {
      try {
        format->endRun();
      } catch (const Failure& failure) {
        console.report(std::string(kPrefix) + failure.message());
        status = 1;
      }
    }
  } else {
    try {
      dump = std::make_unique<Dump>(options, console, archive.get());
    } catch (const Failure& failure) {
      // The report's temporary files.
      console.report(std::string(kPrefix) + failure.message());
      return 1;
    }
    try {
      if (readsArchive(options)) status = dump->archivedBeacons();
      for (const std::string& path : options.captures) {
        status |= dump->capture(path);
        if (console.outputFailed()) break;
      }
    } catch (const ArchiveFailure& stopped) {
      // The output file, if any, is not made: the run did not end.
      console.flush();
      console.endProgress();
      std::string line = std::string(kPrefix) + *options.database + ": " + stopped.failure.message();
      if (!stopped.capture.empty()) line += "; " + stopped.capture + " was not imported";
      console.report(line);
      return 1;
    }
    if (!console.outputFailed()) status |= dump->finish();
  }
  console.flush();
  if (console.outputFailed()) {
    // A reader that stopped reading (`| head`) got what it asked for.
    if (console.outputError() == EPIPE) return 1;
    console.report(std::string(kPrefix) + outputName + ": " + std::strerror(console.outputError()));
    return 1;
  }
  if (file) {
    try {
      file->commit();
    } catch (const Failure& failure) {
      console.report(std::string(kPrefix) + outputName + ": " + failure.message());
      return 1;
    }
  }
  return status;
}

}  // namespace krvl2::cli
