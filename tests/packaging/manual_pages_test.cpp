// SPDX-License-Identifier: GPL-3.0-or-later
// The manual pages against the programs: every option that a program's --help
// lists is in its manual page and the other way round, every option of the
// manual page is one the program takes, and every output format krvl2-dump
// takes has its entry. A new option or format therefore goes into both.
// Also the pages' examples, the licence that the programs and the pages
// name, and the window program's own command line, run as a process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ProcessRun {
  int status = -1;
  std::string output;  // standard output and standard error together
};

std::string quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

// Runs `program` with `arguments` under `environment` (an env(1) prefix).
ProcessRun run(const std::string& program, const std::vector<std::string>& arguments, const std::string& environment = "",
        bool withErrors = true) {
  std::string command = environment + " " + quoted(program);
  for (const std::string& argument : arguments) command += " " + quoted(argument);
  command += withErrors ? " 2>&1" : " 2>/dev/null";
  ProcessRun result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, count);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The options of a --help text: each line that starts with a short indent
// and a dash names one or more ("  -h, --help   show this help").
std::set<std::string> optionsOfHelp(const std::string& help) {
  std::set<std::string> options;
  for (const std::string& line : linesOf(help)) {
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == 0 || indent == std::string::npos || indent > 8 || line[indent] != '-') continue;
    std::istringstream words(line.substr(indent));
    for (std::string word; words >> word && word[0] == '-';) {
      word = word.substr(0, word.find_first_of(",="));
      options.insert(word);
    }
  }
  return options;
}

// A roff line as plain words: no font changes, no quotes, "\-" as "-".
std::string plainRoff(std::string line) {
  line = std::regex_replace(line, std::regex(R"(^\.[A-Z]{1,2}\s)"), "");
  line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
  line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
  line = std::regex_replace(line, std::regex(R"(\\%)"), "");
  line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
  return line;
}

// The tags of the .TP entries of a section of a manual page.
std::vector<std::string> entryTags(const std::string& page, const std::string& section) {
  std::vector<std::string> tags;
  bool inSection = false;
  bool tagNext = false;
  for (const std::string& line : linesOf(page)) {
    if (line.rfind(".SH", 0) == 0) {
      inSection = plainRoff(line) == section;
      continue;
    }
    if (!inSection) continue;
    if (tagNext) tags.push_back(plainRoff(line));
    tagNext = line == ".TP";
  }
  return tags;
}

// The words of a section of a manual page as plain text, on one line.
std::string sectionText(const std::string& page, const std::string& section) {
  std::string text;
  bool inSection = false;
  for (const std::string& line : linesOf(page)) {
    if (line.rfind(".SH", 0) == 0) {
      inSection = plainRoff(line) == section;
    } else if (inSection && line.rfind(".\\\"", 0) != 0) {
      text += plainRoff(line) + " ";
    }
  }
  return text;
}

std::set<std::string> optionsOfManualPage(const std::string& page) {
  std::set<std::string> options;
  for (const std::string& tag : entryTags(page, "OPTIONS")) {
    std::istringstream words(tag);
    for (std::string word; words >> word;) {
      word = word.substr(0, word.find(','));
      if (word.size() > 1 && word[0] == '-') options.insert(word);
    }
  }
  return options;
}

std::string listed(const std::set<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : " ") + item;
  return text.empty() ? "(none)" : text;
}

const std::string kDump = KRVL2_DUMP;
const std::string kDecoder = KRVL2_DECODER;
const std::string kManualPages = std::string(KRVL2_SOURCE_DIR) + "/man/";
// Help needs no display: the window program answers it before it wants one.
const std::string kNoDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";

TEST(ManualPages, ListTheOptionsThatHelpLists) {
  const struct {
    std::string program, page;
  } programs[] = {{kDump, "krvl2-dump.1.in"}, {kDecoder, "krvl2-decoder.1.in"}};
  for (const auto& p : programs) {
    SCOPED_TRACE(p.page);
    const ProcessRun help = run(p.program, {"--help"}, kNoDisplay, false);
    ASSERT_EQ(help.status, 0) << help.output;
    const std::set<std::string> ofHelp = optionsOfHelp(help.output);
    const std::set<std::string> ofPage = optionsOfManualPage(readFile(kManualPages + p.page));
    ASSERT_TRUE(ofHelp.count("--help") && ofHelp.count("--version")) << help.output;

    std::set<std::string> onlyInHelp, onlyInPage;
    std::set_difference(ofHelp.begin(), ofHelp.end(), ofPage.begin(), ofPage.end(),
                        std::inserter(onlyInHelp, onlyInHelp.end()));
    std::set_difference(ofPage.begin(), ofPage.end(), ofHelp.begin(), ofHelp.end(),
                        std::inserter(onlyInPage, onlyInPage.end()));
    EXPECT_TRUE(onlyInHelp.empty()) << "listed by --help, missing under OPTIONS in man/" << p.page << ": "
                                    << listed(onlyInHelp);
    EXPECT_TRUE(onlyInPage.empty()) << "under OPTIONS in man/" << p.page << ", not listed by --help: "
                                    << listed(onlyInPage);
  }
}

// An example left open swallows the paragraphs after it: man shows them in
// the example's font, indented, up to the end of the section.
TEST(ManualPages, CloseEveryExampleAndIndent) {
  const std::set<std::string> paragraphs{".SH", ".SS", ".TP", ".PP", ".P", ".LP", ".IP"};
  for (const std::string page : {"krvl2-dump.1.in", "krvl2-decoder.1.in"}) {
    int number = 0, indents = 0, exampleLine = 0;
    for (const std::string& line : linesOf(readFile(kManualPages + page))) {
      ++number;
      const std::string macro = line.substr(0, line.find(' '));
      if (macro == ".EX") {
        if (exampleLine != 0) ADD_FAILURE() << page << ":" << number << ": .EX inside the example of line " << exampleLine;
        exampleLine = number;
      } else if (macro == ".EE") {
        if (exampleLine == 0) ADD_FAILURE() << page << ":" << number << ": .EE without .EX";
        exampleLine = 0;
      } else if (macro == ".RS") {
        ++indents;
      } else if (macro == ".RE") {
        if (indents-- == 0) ADD_FAILURE() << page << ":" << number << ": .RE without .RS";
      } else if (paragraphs.count(macro)) {
        if (exampleLine != 0) {
          ADD_FAILURE() << page << ":" << number << ": " << macro << " inside the example of line " << exampleLine;
        }
        if ((macro == ".SH" || macro == ".SS") && indents > 0) {
          ADD_FAILURE() << page << ":" << number << ": " << macro << " inside an indent (.RS without .RE)";
        }
      }
    }
    EXPECT_EQ(exampleLine, 0) << page << ": the example of line " << exampleLine << " has no .EE";
    EXPECT_EQ(indents, 0) << page << ": .RS without .RE at the end";
  }
}

TEST(ManualPages, ListOnlyOptionsThatKrvl2DumpTakes) {
  for (const std::string& option : optionsOfManualPage(readFile(kManualPages + "krvl2-dump.1.in"))) {
    const ProcessRun probe = run(kDump, {option});
    EXPECT_EQ(probe.output.find("unknown option"), std::string::npos) << option << ": " << probe.output;
  }
}

TEST(ManualPages, ListTheFormatsThatKrvl2DumpTakes) {
  // The tool names the formats it takes when given one it does not.
  const ProcessRun wrong = run(kDump, {"--format", "no-such-format", "pass.kss"});
  std::smatch choice;
  ASSERT_TRUE(std::regex_search(wrong.output, choice, std::regex(R"(choose ([a-z0-9, ]+?) or ([a-z0-9]+))")))
      << wrong.output;
  std::set<std::string> taken{choice[2]};
  std::istringstream firsts(choice[1]);
  for (std::string name; std::getline(firsts >> std::ws, name, ',');) taken.insert(name);

  std::set<std::string> documented;
  for (const std::string& tag : entryTags(readFile(kManualPages + "krvl2-dump.1.in"), "FORMATS")) {
    documented.insert(tag);
  }
  EXPECT_EQ(documented, taken) << "FORMATS in man/krvl2-dump.1.in: " << listed(documented)
                               << "; krvl2-dump takes: " << listed(taken);
}

TEST(DecoderCommandLine, AnswersHelpAndVersionAndRefusesWhatItCannotOpen) {
  const struct {
    std::vector<std::string> arguments;
    std::string environment;
    int status;
    std::string output;  // a line of it
  } cases[] = {
      {{"--help"}, kNoDisplay, 0, "Usage: krvl2-decoder [OPTIONS] [CAPTURE]\n"},
      {{"-platform", "offscreen", "--version"}, kNoDisplay, 0, "krvl2-decoder " KRVL2_VERSION "\n"},
      // Qt's own options are not the window's arguments.
      {{"-platform", "offscreen", "a.kss", "b.kss"}, kNoDisplay, 2,
       "krvl2-decoder: one capture at a time, not 2 (try 'krvl2-decoder --help')\n"},
      {{"--open", "a.kss"}, "env QT_QPA_PLATFORM=offscreen", 2,
       "krvl2-decoder: unknown option '--open' (try 'krvl2-decoder --help')\n"},
      // A source to follow is refused before any window or session.
      {{"--kiss-tcp", "8001"}, "env QT_QPA_PLATFORM=offscreen", 2,
       "krvl2-decoder: --kiss-tcp takes HOST:PORT, not '8001' (try 'krvl2-decoder --help')\n"},
      {{"--follow", "pass.kss", "--record", "copy.kss"}, "env QT_QPA_PLATFORM=offscreen", 2,
       "krvl2-decoder: --record goes with --kiss-tcp or --kiss-device (try 'krvl2-decoder --help')\n"},
  };
  for (const auto& c : cases) {
    const ProcessRun result = run(kDecoder, c.arguments, c.environment);
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_NE(result.output.find(c.output), std::string::npos) << result.output;
  }
}

// Both programs name their licence under --version, and their manual pages
// under COPYRIGHT, with where the licence's text is.
TEST(Licence, NamedByVersionAndManualPage) {
  const struct {
    std::string program, name, page;
  } programs[] = {{kDump, "krvl2-dump", "krvl2-dump.1.in"}, {kDecoder, "krvl2-decoder", "krvl2-decoder.1.in"}};
  for (const auto& p : programs) {
    SCOPED_TRACE(p.name);
    const ProcessRun version = run(p.program, {"--version"}, kNoDisplay, false);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, p.name + " " KRVL2_VERSION "\n"
                              "Licence: GPL-3.0-or-later (GNU General Public License, version 3 or later)\n");

    const std::string copyright = sectionText(readFile(kManualPages + p.page), "COPYRIGHT");
    for (const std::string words : {"Licence: GPL-3.0-or-later", "version 3 or (at your option) any later version",
                                    "/usr/share/common-licenses/GPL-3"}) {
      EXPECT_NE(copyright.find(words), std::string::npos) << "COPYRIGHT of man/" << p.page << " lacks '" << words
                                                          << "': " << copyright;
    }
  }
}

}  // namespace
