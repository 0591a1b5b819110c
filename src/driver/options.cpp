/*
 * Turns the words of the command line into a ParsedArguments and holds the usage text. A table
 * gives each option's name and whether it takes a value; ParseArguments walks the leading words by
 * that table and hands each option to Apply, which checks the value and stores it. The first
 * problem ends the parse with a message in `error`, and the fields set before it stay set, so a
 * caller has to look at `error` first. Rules that tie two options together are checked only once
 * every option has been read. RunOptionWords uses the same table to tell how many words an option
 * fills, without judging its value.
 */
#include "driver/options.h"

#include <charconv>
#include <cstddef>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/dos/cp437.h"
#include "platform/dos/dos_name.h"
#include "report/trim_text.h"

namespace varnock {
namespace {

// How an option takes its value: none, or one that follows it as "--name=VALUE" or as the next
// word.
enum class Takes { kNothing, kValue };

// One row of the option table. A row settles only how an option is split into words; what its
// value may be is decided in Apply.
struct OptionSpec {
  std::string_view name;
  Takes takes;
  bool run = true;  // an option of the run (false: --help and --version, which make none)
};

// An option needs a row here and a branch in Apply: without the row it is refused as unknown, and
// without the branch it is accepted and changes nothing.
constexpr OptionSpec kOptions[] = {
    {"--help", Takes::kNothing, false},
    {"--version", Takes::kNothing, false},
    {"--dialect", Takes::kValue},
    {"--diz", Takes::kNothing},  // "--diz=prefer" is read on its own
    {"--add-unlisted", Takes::kNothing},
    {"--exclude", Takes::kValue},
    {"--summary", Takes::kValue},
    {"--no-description", Takes::kValue},
    {"--backup", Takes::kValue},
    {"--backup-keep", Takes::kValue},
    {"--undo", Takes::kValue, false},
};

// A pattern of DOS wildcards that could match an 8.3 name: a name of 1 to 8 and an extension of up
// to 3 characters of a DOS name or ? and *, without a folder.
bool IsExcludePattern(std::string_view pattern) {
  std::string probe(pattern);
  for (char& c : probe) {
    // Each wildcard counts as one ordinary character, so "*.TMP" is tested as "X.TMP". A star
    // behind a full eight-character name makes nine and the pattern is refused, although a star
    // could also match nothing.
    if (c == '?' || c == '*') c = 'X';
  }
  return platform::IsValid83(probe);
}

// An argument as it may be shown in a message: control bytes become "?", so that no word of the
// command line can steer the terminal.
std::string Shown(std::string_view word) {
  std::string shown;
  for (const char c : word) {
    // Where char is signed, a byte from 128 on would compare as less than 32; the cast keeps such
    // bytes, and with them UTF-8 text, from turning into "?".
    const auto byte = static_cast<unsigned char>(c);
    shown += byte < 32 || byte == 127 ? '?' : c;
  }
  return shown;
}

// The match is exact, in case and in length, so an abbreviated name finds nothing. The pointer
// leads into the constant table and stays valid; nullptr means no such option.
const OptionSpec* FindOption(std::string_view name) {
  for (const OptionSpec& spec : kOptions) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Applies one option with its value (empty for an option without one); the error text otherwise.
// `backup_keep_given` tells whether --backup-keep was among them.
std::string Apply(std::string_view name, std::string_view value, ParsedArguments& parsed,
                  bool& backup_keep_given) {
  if (name == "--help") {
    parsed.help = true;
  } else if (name == "--version") {
    parsed.version = true;
  } else if (name == "--dialect") {
    // Only the value is folded before the comparison; the option's own name has to be written as
    // it stands in the table.
    const std::string folded = platform::FoldAscii(value);
    if (folded == "robofx") {
      parsed.options.dialect = ListDialect::kRoboFx;
    } else if (folded == "auto") {
      parsed.options.dialect = ListDialect::kAuto;
    } else {
      return "option '--dialect' takes robofx or auto, not '" + Shown(value) + "'";
    }
  } else if (name == "--diz") {
    // Both forms of --diz set the same field, so the later one on the command line wins:
    // "--diz=prefer --diz" ends as kFill.
    parsed.options.archive_descriptions = ArchiveDescriptions::kFill;
  } else if (name == "--diz=prefer") {
    parsed.options.archive_descriptions = ArchiveDescriptions::kPrefer;
  } else if (name == "--add-unlisted") {
    parsed.options.add_unlisted = true;
  } else if (name == "--exclude") {
    if (!IsExcludePattern(value)) {
      return "option '--exclude' takes a DOS file name pattern such as *.TMP, not '" +
             Shown(value) + "'";
    }
    // Patterns add up when the option is repeated, whereas a repeated --summary or --backup
    // replaces the earlier value.
    parsed.options.excluded.push_back(platform::UpperAscii(value));
  } else if (name == "--summary") {
    // An empty value gets this far through "--summary=" or an empty quoted word; ParseArguments
    // refuses only a value that is absent altogether.
    if (value.empty()) return "option '--summary' needs a file name";
    parsed.options.summary_file = std::string(value);
  } else if (name == "--no-description") {
    // Trimming comes before the test for emptiness, so a text of nothing but blanks is refused as
    // well.
    std::string text = TrimText(value);
    if (text.empty()) return "option '--no-description' needs a text";
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 32 || byte == 127) {
        return "option '--no-description' takes a text without control characters, not '" +
               Shown(value) + "'";
      }
    }
    // The file base holds code page 437; the command line's text is UTF-8 (or plain ASCII).
    std::optional<std::string> in_cp437 = Utf8ToCp437(text);
    // Bytes from 128 on passed the loop above as parts of UTF-8 characters, and here the text as a
    // whole has to convert. An e with an acute accent, two bytes in UTF-8, becomes the single byte
    // 0x82.
    if (!in_cp437) {
      return "option '--no-description' takes characters of code page 437, not '" +
             Shown(value) + "'";
    }
    parsed.options.no_description = std::move(*in_cp437);
  } else if (name == "--backup") {
    if (value.empty()) return "option '--backup' needs a folder";
    parsed.options.backup_folder = std::string(value);
  } else if (name == "--backup-keep") {
    int keep = 0;
    const auto [end, problem] = std::from_chars(value.data(), value.data() + value.size(), keep);
    // All three tests are needed: `problem` catches an empty value, a word without a number and
    // one too large for int; `end` catches a rest such as the "x" of "10x"; the last refuses 0 and
    // negative numbers.
    if (problem != std::errc() || end != value.data() + value.size() || keep < 1) {
      return "option '--backup-keep' takes a number of runs from 1 on, not '" + Shown(value) + "'";
    }
    parsed.options.backup_keep = keep;
    // The number cannot show by itself whether it was given, as a user may name the default; the
    // flag lets ParseArguments refuse --backup-keep without --backup in that case too.
    backup_keep_given = true;
  } else if (name == "--undo") {
    if (value.empty()) return "option '--undo' needs a run folder";
    parsed.undo_run = std::string(value);
  }
  return {};
}

}  // namespace

// Gives 0 for a word that is no option of the run, among them a lone "--", --help and --undo.
// Otherwise it gives 1 or 2: "--backup DIR" fills two words, "--backup=DIR" one, and a "--backup"
// that ends the line also one. The count has to agree with the way ParseArguments consumes words.
std::size_t RunOptionWords(const std::vector<std::string>& arguments, std::size_t at) {
  if (at >= arguments.size()) return 0;
  const std::string_view word = arguments[at];
  const OptionSpec* spec = FindOption(word.substr(0, word.find('=')));
  if (spec == nullptr || !spec->run) return 0;
  const bool value_follows = spec->takes == Takes::kValue && word.find('=') == word.npos;
  return value_follows && at + 1 < arguments.size() ? 2 : 1;
}

ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
  ParsedArguments parsed;
  // These two short forms count only as the sole argument; beside other words they are treated as
  // command text.
  if (arguments.size() == 1 && (arguments[0] == "-h" || arguments[0] == "/?")) {
    parsed.help = true;
    return parsed;
  }
  std::size_t next = 0;
  bool backup_keep_given = false;
  while (next < arguments.size() && arguments[next].starts_with("--")) {
    const std::string_view word = arguments[next++];
    // The lone "--" is already consumed at this point, so it does not reach the command words, and
    // what follows it is command text even when it begins with "--".
    if (word == "--") break;
    // This has to come before the split at "=": the table lists --diz as taking nothing, so the
    // general path would refuse the value. The result can be dropped because this branch of Apply
    // yields no error.
    if (word == "--diz=prefer") {
      Apply(word, {}, parsed, backup_keep_given);
      continue;
    }
    // Only the first "=" divides name from value, so "--summary=a=b" names the file "a=b".
    const std::size_t equals = word.find('=');
    const std::string_view name = word.substr(0, equals);
    const OptionSpec* spec = FindOption(name);
    if (spec == nullptr) {
      parsed.error = "unknown option '" + Shown(name) + "'";
      return parsed;
    }
    std::string_view value;
    if (spec->takes == Takes::kNothing) {
      if (equals != std::string_view::npos) {
        parsed.error = name == "--diz" ? "option '--diz' takes only =prefer, not '" +
                                             Shown(word.substr(equals + 1)) + "'"
                                       : "option '" + std::string(name) + "' takes no value";
        return parsed;
      }
    } else if (equals != std::string_view::npos) {
      value = word.substr(equals + 1);
    } else if (next < arguments.size()) {
      // The next word is taken whatever it looks like: in "--summary --diz" the file is called
      // "--diz" and no archive option is set.
      value = arguments[next++];
    } else {
      parsed.error = "option '" + std::string(name) + "' needs a value";
      return parsed;
    }
    parsed.error = Apply(name, value, parsed, backup_keep_given);
    if (!parsed.error.empty()) return parsed;
  }
  // Tested after the loop so that the order of the options does not matter: --exclude may stand
  // before --add-unlisted.
  if (!parsed.options.excluded.empty() && !parsed.options.add_unlisted) {
    parsed.error = "option '--exclude' works only with --add-unlisted";
    return parsed;
  }
  if (backup_keep_given && parsed.options.backup_folder.empty()) {
    parsed.error = "option '--backup-keep' works only with --backup";
    return parsed;
  }
  // `next` stands at the first word that is neither an option nor an option's value; when it
  // equals the size, the command text is empty.
  parsed.command_words.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next),
                              arguments.end());
  if (!parsed.undo_run.empty() && !parsed.command_words.empty()) {
    parsed.error = "option '--undo' undoes a run and takes no command text";
    return parsed;
  }
  return parsed;
}

// Nothing here is derived from the option table or from the defaults, so a changed option, value
// rule or default has to be changed in this text by hand. The pieces join into one string; the
// crontab example spans two of them without a line feed between, so it prints as the single line a
// crontab needs.
std::string UsageText() {
  return "Usage: varnock [OPTION...] [ALL | N] [/W]\n"
         "\n"
         "Brings the file bases of a RoboFx system up to date with the file areas on disk.\n"
         "\n"
         "  ALL   work on every file area of the file-area list\n"
         "  N     work on file area N only (no argument: area 1)\n"
         "  /W    write a new FILES.BBS for each area from its file base; without it,\n"
         "        FILES.BBS is deleted once its new files are imported (areas marked to\n"
         "        keep their FILES.BBS are left alone either way)\n"
         "\n"
         "Options (words beginning with -- before ALL, N or /W; a lone -- ends them):\n"
         "  --diz              a file that the list gives no description of its own, and\n"
         "                     every file --add-unlisted adds, takes the description from\n"
         "                     the FILE_ID.DIZ (else DESC.SDI) inside its archive\n"
         "  --diz=prefer       the archive's description even where the list has one\n"
         "  --add-unlisted     also add the files of the area folder that neither the\n"
         "                     file base nor FILES.BBS names (valid DOS names only)\n"
         "  --exclude PATTERN  with --add-unlisted: leave out the files that match the\n"
         "                     DOS wildcard pattern (such as *.TMP); may be repeated\n"
         "  --dialect robofx   read FILES.BBS lines by the RoboFx rules (the default)\n"
         "  --dialect auto     read each FILES.BBS in the layout it has, as other packages\n"
         "                     write them, and keep every line of a description (a long\n"
         "                     one goes whole to the extended description file); the\n"
         "                     layout is recognised from each list's own lines. Lists\n"
         "                     of four layouts (<TAB> stands for a TAB):\n"
         "      size and date columns, continuations after |\n"
         "        GAME.ZIP  237011 12-05-93 A game of\n"
         "                                  | skill\n"
         "      size and counter columns, continuations after +\n"
         "        EDIT.ZIP  51K [0] Editor\n"
         "                        + with macros\n"
         "      a date column, continuations indented with blanks\n"
         "        TOOL.ZIP  03/02/93 A disk tool\n"
         "                           for floppies\n"
         "      continuations after a TAB\n"
         "        CHESS.ZIP Chess for two\n"
         "        <TAB>with an opening book\n"
         "                     A blank line ends an entry; a title, a path: line and a\n"
         "                     row of - or = belong to no entry.\n"
         "  --no-description TEXT\n"
         "                     the description of a new file that gets none from its list\n"
         "                     (nor, with --diz, from its archive), such as\n"
         "                     \"No description\"\n"
         "  --summary FILE     also write the run's summary as JSON to FILE; when standard\n"
         "                     output is no terminal, the summary follows the final screen\n"
         "  --backup DIR       keep in the host folder DIR (made, mode 0700, if missing)\n"
         "                     what the run replaces and deletes, and note what it\n"
         "                     creates, in a folder of the run's own with a manifest\n"
         "  --backup-keep N    with --backup: keep the newest N runs there (default 30)\n"
         "  --undo DIR/RUN     put back what the run of that folder changed, where\n"
         "                     nobody changed it since (no command text)\n"
         "  --help             print this text and end\n"
         "  --version          print the version and end\n"
         "\n"
         "For example, every night at 3:30 (one crontab line, to be copied whole):\n"
         "30 3 * * * ROBOFX='C:\\BBS' VARNOCK_DRIVE_C=/srv/bbs/c varnock --add-unlisted --diz "
         "--exclude '*.TMP' --backup /var/lib/varnock/backups ALL /W >>/var/log/varnock.log 2>&1\n"
         "\n"
         "The system directory is taken from the ROBOFX environment variable. DOS drive\n"
         "letters map to host folders through VARNOCK_DRIVE_C, VARNOCK_DRIVE_D, ...\n"
         "\n"
         "Exit status: 0 work done, 1 could not start or a wrong option, 2 stopped by an\n"
         "unexpected error. With --undo: 0 every file put back, 1 a file left (named on\n"
         "standard error), 2 the undo could not be made.\n";
}

}  // namespace varnock
