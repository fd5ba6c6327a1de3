// vykpack: writes VYK archives and self-extracting executables.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pack/archive_pack.h"
#include "pack/archive_stream.h"
#include "pack/archive_writer.h"
#include "pack/build_config.h"
#include "pack/comment_writer.h"
#include "pack/file_walk.h"
#include "pack/module_locator.h"
#include "pack/progress.h"
#include "pack/volume_writer.h"

namespace vyk {
namespace {

// Printed on standard output for -h and on standard error when operands are missing. The ranges
// and defaults quoted here are enforced elsewhere, by the option loop in Run and the parsers it
// calls, so a change to either side has to be carried over to the other.
constexpr const char kUsage[] =
    "Usage: vykpack [options] ARCHIVE FILE|DIR...\n"
    "\n"
    "Packs files and directory trees into a VYK archive (or a self-extracting program).\n"
    "Directories are packed with everything below them; stored names are relative to the\n"
    "argument's parent (\"vykpack a.vyk /x/tree\" stores tree\\...; \".\" stores the contents\n"
    "of the current directory without a prefix). Symbolic links and special files are skipped\n"
    "with a warning.\n"
    "\n"
    "Options:\n"
    "  --sfx          make a self-extracting program: prepend the module vyksfx found next to\n"
    "                 this program, or else in ../lib/vyk/ from this program's directory\n"
    "  --sfx=PATH     the same with the module at PATH\n"
    "  -s             solid archive (entries compressed as one stream)\n"
    "  -m0 .. -m5     0 stores, 1..5 compress from fastest to best (default -m3); at -m4 and\n"
    "                 -m5 each file is coded with LZ or with the PPM text model, whichever\n"
    "                 suits it\n"
    "  --ppm[=ORDER[:MB]]  code every compressed file with the PPM text model of ORDER\n"
    "                 (2..64; above 16 only 16 + multiples of 3, others are rounded down) in\n"
    "                 MB megabytes of model memory (1..256); default 6:16\n"
    "  --lz           code every compressed file with LZ\n"
    "  -p[PASSWORD]   encrypt the file data; without PASSWORD it is asked for without echo\n"
    "  -hp[PASSWORD]  encrypt the file data and all headers as well\n"
    "  --ver=29|36    format version of the entries (default 29; it selects the key derivation)\n"
    "  -v SIZE, -vSIZE  split into volumes of at most SIZE bytes (suffix k, m or g: units of\n"
    "                 1024): ARCHIVE.part1.EXT, ARCHIVE.part2.vyk, ... (EXT as given, else vyk,\n"
    "                 or sfx with --sfx); with --sfx the first volume is the program\n"
    "  --old-names    with -v, name the volumes ARCHIVE.EXT, ARCHIVE.v00, ARCHIVE.v01, ...\n"
    "  -z FILE        add the text of FILE as the archive comment (packed when that is smaller;\n"
    "                 encrypted only with -hp); -z- reads it from standard input\n"
    "  --filter=F     filters for compressed entries: auto (the default from -m3 on: chosen by\n"
    "                 content where a trial says they pay), none, or one for every entry:\n"
    "                 x86 (E8 calls), x86jmp (E8 calls and E9 jumps), ia64, delta:N (N-byte\n"
    "                 records, N 1..32), rgb:WIDTH:START (3-byte pixels, WIDTH bytes a row, a\n"
    "                 multiple of 3; colour step from byte START, 0..2), audio:N (N channels,\n"
    "                 1..32), case (capitals escaped)\n"
    "  -q             no progress line on standard error\n"
    "  -h, --help     show this text\n"
    "  --version      show the version\n"
    "\n"
    "Entries record host system Unix with the file's mode (type and permission bits) as their\n"
    "attributes, the modification time as a DOS time and, when it has an odd second or a\n"
    "sub-second part, as an extended time as well.\n"
    "\n"
    "Exit status: 0 success, 1 warnings (files skipped), 2 errors, 7 bad command line.\n";

// These values are the exit statuses promised at the end of kUsage. A warning still leaves a
// finished archive behind, while the other two end the run without success.
constexpr int kExitWarning = 1;
constexpr int kExitError = 2;
constexpr int kExitUsage = 7;

// Hands the code straight back, so that a caller can report and leave in one statement, as in
// return Fail(kExitUsage, ...).
int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "vykpack: %s\n", message.c_str());
  return code;
}

// The writes go through a volatile pointer because plain stores to a string that is about to be
// cleared could be dropped by the optimizer. The zeros must be written before clear(), which sets
// the size the loop depends on to 0.
void Wipe(std::string* s) {
  volatile char* p = s->data();
  for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
  s->clear();
}

// Reads one line without echo from the terminal (or from standard input when there is none).
bool ReadSecret(const char* prompt, std::string* out, bool* from_tty) {
  out->clear();
  // The controlling terminal is opened by name, so a password can still be typed while standard
  // input is redirected, for example when -z- takes the comment from a pipe.
  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
  const bool tty = fd >= 0;
  *from_tty = tty;
  if (!tty) fd = STDIN_FILENO;
  struct termios saved;
  bool echo_off = false;
  if (tty) {
    if (write(fd, prompt, std::strlen(prompt)) < 0) {
      // The prompt is a courtesy; reading goes on.
    }
    // Settings are changed only if the current ones could be read, since saved is otherwise
    // uninitialized. echo_off records that the change took effect and alone decides whether saved
    // is put back below.
    if (tcgetattr(fd, &saved) == 0) {
      struct termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // With ECHO off the Enter key would not move the cursor either. ECHONL echoes just the
      // newline, so the next output starts on its own line.
      quiet.c_lflag |= ECHONL;
      // TCSAFLUSH also discards input that was typed but not yet read, so keys pressed before the
      // prompt do not become part of the password.
      echo_off = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
  }
  bool got_line = false;
  char c;
  // Reading single bytes consumes nothing behind the newline. End of input and a read error both
  // end the loop; the bytes collected until then count as a line unless there are none.
  while (read(fd, &c, 1) == 1) {
    if (c == '\n') {
      got_line = true;
      break;
    }
    // Carriage returns are dropped wherever they occur, so a line ending in CR LF gives the same
    // password as one ending in LF.
    if (c != '\r') out->push_back(c);
  }
  if (!got_line && !out->empty()) got_line = true;  // last line without a newline
  if (echo_off) tcsetattr(fd, TCSAFLUSH, &saved);
  if (tty) close(fd);
  return got_line;
}

// Asks for the password, and on a terminal asks again to catch typing errors.
bool AskPassword(std::string* password) {
  // ReadSecret sets tty. When the line came from standard input there is no second question, so a
  // script supplies the password once.
  bool tty = false;
  if (!ReadSecret("Enter password: ", password, &tty)) return false;
  if (tty) {
    std::string again;
    if (!ReadSecret("Reenter password: ", &again, &tty) || again != *password) {
      Wipe(&again);
      Wipe(password);
      std::fprintf(stderr, "vykpack: the passwords do not match\n");
      return false;
    }
    Wipe(&again);
  }
  // An empty line is a successful read but not a password, so it is reported to Run in the same
  // way as no input.
  return !password->empty();
}

// "ORDER" or "ORDER:MB" of --ppm=.
bool ParsePpmSettings(const char* text, int* order, int* megabytes) {
  // strtol leaves end at the first character it did not use, and end == text means there was no
  // number. For "8:32" it stops at the colon with o = 8, then at the terminator with mb = 32; "8:"
  // fails because no digit follows, and "8x" fails the final check for leftover text.
  char* end = nullptr;
  long o = std::strtol(text, &end, 10);
  if (end == text || o < 2 || o > 64) return false;
  // Without ":MB" the caller's current value stays. Both outputs are assigned only after every
  // check has passed, so a rejected text changes neither.
  long mb = *megabytes;
  if (*end == ':') {
    const char* m = end + 1;
    mb = std::strtol(m, &end, 10);
    if (end == m || mb < 1 || mb > 256) return false;
  }
  if (*end != '\0') return false;
  *order = static_cast<int>(o);
  *megabytes = static_cast<int>(mb);
  return true;
}

// Hides a password given on the command line from other processes' view of our arguments.
void ScrubArgument(char* arg, size_t keep) {
  // Overwrites the argument in place from offset keep on: "-hpabc" with keep 3 becomes "-hpxxx".
  // The caller has to copy the password out first.
  for (char* p = arg + keep; *p; ++p) *p = 'x';
}

// Works in stages: parse the options, read the comment and then the password, collect the entries,
// load the module if one is wanted, and only then open the output. Bad arguments or unreadable
// inputs found in the earlier stages therefore end the run before the writer is opened. Once a
// password may be held, the early returns wipe it first.
int Run(int argc, char** argv) {
  PackOptions options;
  bool want_password = false;
  bool sfx = false;
  uint64_t volume_size = 0;
  bool old_names = false;
  bool quiet = false;
  std::string module_path;
  std::string comment_source;  // -z: a file name, or "-" for standard input
  std::vector<std::string> operands;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    // A lone "-" counts as an operand, and after "--" so does everything else, which allows names
    // that begin with a dash.
    if (options_done || arg[0] != '-' || arg[1] == '\0') {
      operands.emplace_back(arg);
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      options_done = true;
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0 ||
               std::strcmp(arg, "-?") == 0) {
      std::printf("vykpack %s\n\n", kVykVersion);
      std::fputs(kUsage, stdout);
      return 0;
    } else if (std::strcmp(arg, "--version") == 0) {
      std::printf("vykpack %s\n", kVykVersion);
      return 0;
    } else if (std::strcmp(arg, "-q") == 0) {
      quiet = true;
    } else if (std::strcmp(arg, "--sfx") == 0) {
      sfx = true;
    } else if (std::strncmp(arg, "--sfx=", 6) == 0 && arg[6] != '\0') {
      sfx = true;
      module_path = arg + 6;
    } else if (std::strcmp(arg, "--ver=29") == 0 || std::strcmp(arg, "--ver=36") == 0) {
      options.version = std::atoi(arg + 6);
    } else if (arg[1] == 'v') {
      // The size is the rest of this argument or else the next one, which is consumed here. With
      // neither, an empty text goes to the parser. The --ver options cannot land here, as their
      // second character is a dash.
      const char* size = arg[2] != '\0' ? arg + 2 : i + 1 < argc ? argv[++i] : "";
      if (!ParseVolumeSize(size, &volume_size)) {
        return Fail(kExitUsage, std::string("bad volume size '") + size + "' (see vykpack -h)");
      }
    } else if (std::strcmp(arg, "--old-names") == 0) {
      old_names = true;
    } else if (std::strcmp(arg, "-z-") == 0) {
      comment_source = "-";
    } else if (std::strcmp(arg, "-z") == 0) {
      if (i + 1 >= argc) return Fail(kExitUsage, "-z needs a file name (or -z- for standard input)");
      comment_source = argv[++i];
    } else if (std::strncmp(arg, "--filter=", 9) == 0) {
      FilterChoice filter;
      std::string error;
      if (!ParseFilterChoice(arg + 9, &filter, &error)) return Fail(kExitUsage, error);
      options.filter = filter;
    } else if (std::strcmp(arg, "--lz") == 0) {
      options.codec = PackOptions::Codec::kLz;
    } else if (std::strcmp(arg, "--ppm") == 0 || std::strncmp(arg, "--ppm=", 6) == 0) {
      options.codec = PackOptions::Codec::kPpm;
      // For a plain --ppm, arg[5] is the terminating zero, so the order and memory already in
      // options stay as they are.
      if (arg[5] == '=' && !ParsePpmSettings(arg + 6, &options.ppm_order, &options.ppm_megabytes)) {
        return Fail(kExitUsage, std::string("bad PPM settings ") + arg + " (ORDER 2..64, MB 1..256)");
      }
    } else if (std::strcmp(arg, "-s") == 0) {
      options.solid = true;
    } else if (arg[1] == 'm' && arg[2] >= '0' && arg[2] <= '5' && arg[3] == '\0') {
      // The test of arg[3] rejects longer forms such as -m35. It is reached only when arg[2] is a
      // digit, so it does not read past the end of "-m".
      options.level = arg[2] - '0';
    } else if (std::strncmp(arg, "-hp", 3) == 0 || arg[1] == 'p') {
      const size_t skip = arg[1] == 'h' ? 3 : 2;
      if (arg[1] == 'h') options.encrypt_headers = true;
      if (arg[skip] != '\0') {
        // A later password replaces an earlier one, which is wiped first. The copy has to be made
        // before ScrubArgument overwrites its source.
        Wipe(&options.password);
        options.password = arg + skip;
        ScrubArgument(arg, skip);
        // A password given in the argument cancels the question requested by an earlier bare -p or
        // -hp. In the other order the branch below keeps the known password, so "-pabc -hp"
        // encrypts the headers too without asking.
        want_password = false;
      } else if (options.password.empty()) {
        want_password = true;
      }
    } else {
      return Fail(kExitUsage, std::string("unknown option ") + arg + " (see vykpack -h)");
    }
  }
  if (operands.size() < 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  if (old_names && volume_size == 0) return Fail(kExitUsage, "--old-names needs -v SIZE");
  // The comment is read first: with -z- standard input holds it, not the password.
  std::string comment;
  if (!comment_source.empty()) {
    std::string error;
    if (!ReadCommentSource(comment_source, &comment, &error)) return Fail(kExitError, error);
  }
  if (want_password && !AskPassword(&options.password)) {
    return Fail(kExitError, "no password given");
  }
  if (options.password.size() > 127) {
    Wipe(&options.password);
    return Fail(kExitUsage, "passwords are limited to 127 bytes");
  }

  const std::string archive_path = operands[0];
  struct stat archive_st;
  dev_t exclude_dev = 0;
  ino_t exclude_ino = 0;
  // Device and inode identify an existing archive whatever path leads to it, which a comparison of
  // names would not. Both stay 0 when nothing exists at that path yet.
  if (stat(archive_path.c_str(), &archive_st) == 0) {
    exclude_dev = archive_st.st_dev;
    exclude_ino = archive_st.st_ino;
  }

  int exit_code = 0;
  // Warnings do not stop the run; they only turn a final status of 0 into 1. A later error returns
  // its own code instead.
  auto warn = [&](const std::string& message) {
    std::fprintf(stderr, "vykpack: warning: %s\n", message.c_str());
    exit_code = kExitWarning;
  };
  std::vector<WalkEntry> entries;
  for (size_t i = 1; i < operands.size(); ++i) {
    std::string error;
    if (!CollectEntries(operands[i], exclude_dev, exclude_ino, &entries, &error, warn)) {
      Wipe(&options.password);
      return Fail(kExitError, error);
    }
  }

  std::vector<uint8_t> module;
  if (sfx) {
    if (module_path.empty()) {
      const ModuleSearch search = FindModuleFrom(OwnProgramDirectory(argv[0]));
      if (search.found.empty()) {
        Wipe(&options.password);
        return Fail(kExitError, DescribeFailedSearch(search));
      }
      module_path = search.found;
    }
    if (!ReadFileBytes(module_path, &module) || module.empty()) {
      Wipe(&options.password);
      return Fail(kExitError, "cannot read the module " + module_path);
    }
    // The module finds its archive at the first mark behind its start: a mark inside the
    // module itself would hide the archive.
    if (std::search(module.begin(), module.end(), kArchiveMark, kArchiveMark + sizeof kArchiveMark) !=
        module.end()) {
      Wipe(&options.password);
      return Fail(kExitError, "the module " + module_path + " contains the archive mark itself");
    }
  }

  uint64_t input_bytes = 0;
  for (const WalkEntry& entry : entries) {
    // Only regular files add to the total, because the size reported for a directory is not file
    // data to be packed.
    if (S_ISREG(entry.st.st_mode)) input_bytes += static_cast<uint64_t>(entry.st.st_size);
  }
  std::unique_ptr<ProgressMeter> progress = StartProgressOnTerminal(input_bytes, quiet);
  // options only borrows the meter, so progress has to outlive PackEntries. It may be null, hence
  // the test before Finish below.
  options.progress = progress.get();

  StreamDestination destination;
  destination.path = volume_size != 0 ? FirstVolumeName(archive_path, old_names, sfx) : archive_path;
  destination.volume_size = volume_size;
  destination.old_names = old_names;
  // The destination points at the local module bytes rather than owning them, so module must stay
  // alive and unchanged while the writer uses it.
  destination.module = sfx ? &module : nullptr;
  std::string error;
  bool packed = false;
  {
    ArchiveStreamWriter writer(MainHeaderFor(options), destination);
    packed = writer.Open(&error);
    // The archive comment goes in front of the first entry.
    if (packed && !comment.empty() && !writer.Add(ArchiveCommentBlock(comment, options), &error)) {
      error = "cannot add the comment: " + error;
      packed = false;
    }
    // Each step runs only if those before it succeeded, so error keeps the message of the first
    // failure and later steps cannot replace it.
    packed = packed && PackEntries(entries, options, &writer, &error);
    if (progress) progress->Finish();
    // Done on success and failure alike, as soon as the entries are packed. Anything added later
    // that needs options.password has to come before this line.
    Wipe(&options.password);
    packed = packed && writer.Finish(&error);
    if (packed && volume_size != 0) {
      uint64_t total = 0;
      for (const WrittenFile& file : writer.files()) {
        std::printf("%s: %llu bytes\n", file.name.c_str(), static_cast<unsigned long long>(file.size));
        total += file.size;
      }
      std::printf("%zu entr%s in %zu volume%s, %llu bytes\n", entries.size(), entries.size() == 1 ? "y" : "ies",
                  writer.files().size(), writer.files().size() == 1 ? "" : "s", static_cast<unsigned long long>(total));
    } else if (packed) {
      // Without -v the output is a single file, so the first element of files() gives the whole
      // size.
      std::printf("%s: %zu entr%s, %llu bytes\n", archive_path.c_str(), entries.size(),
                  entries.size() == 1 ? "y" : "ies", static_cast<unsigned long long>(writer.files().front().size));
    }
  }
  // Failure takes precedence over warnings: the status is then 2 even if files were skipped
  // earlier.
  if (!packed) return Fail(kExitError, error);
  return exit_code;
}

}  // namespace
}  // namespace vyk

int main(int argc, char** argv) { return vyk::Run(argc, argv); }
