// Entry point of the extraction module: reads the one switch, builds the run options, runs the
// command over the module's own file and returns the exit code kept by the error reporter.
#include <cstring>
#include <new>

#include "crypto/crc32.h"
#include "extract/extractor.h"
#include "list/listing.h"
#include "platform/platform.h"
#include "support/console.h"
#include "support/error_reporter.h"
#include "support/file.h"
#include "support/file_system.h"
#include "support/run_options.h"
#include "support/strings.h"

namespace {

// ReportNoMemory exits with status 8 and never returns; a new-handler that did return would make
// operator new try the allocation again.
void OnNoMemory() { vyk::Errors().ReportNoMemory(); }

}  // namespace

int main(int argc, char** argv) {
  using namespace vyk;
  std::set_new_handler(OnNoMemory);

  PlatformGuardStandardDescriptors();
  PlatformUnbufferStdout();
  PlatformIgnoreBrokenPipe();
  PlatformIgnoreFileSizeLimit();
  Errors().EnableUserBreak();
  InitCrc32Table();
  Errors().Reset();

  char archive_name[kMaxPathSize];
  PlatformOwnPath(argc > 0 ? argv[0] : nullptr, archive_name, sizeof(archive_name));

  {
    RunOptions options;
    // Only the first character is replaced below, so the terminator copied here stays.
    strcpy(options.command, "X");

    // Only the character after '-' or '/' counts: "-test" selects T, while "-x", a bare "-" or an
    // unknown letter leaves X.
    if (argc >= 2 && (argv[1][0] == '-' || argv[1][0] == '/')) {
      int letter = ToUpperAscii(static_cast<unsigned char>(argv[1][1]));
      if (letter == '?') {
        PrintMessage("%s", MessageText("\nVYK SFX archive"));
        PrintMessage("%s", MessageText("\n\n<Commands>"));
        PrintMessage("%s", MessageText("\n  -x      Extract from archive (default)"));
        PrintMessage("%s", MessageText("\n  -t      Test archive files"));
        PrintMessage("%s", MessageText("\n  -v      Verbosely list contents of archive"));
        PrintMessage("\n");
        // Ends the process with status 7, so the archive is neither listed nor extracted.
        Errors().Terminate(RC_USAGE);
      }
      if (letter == 'T' || letter == 'V') options.command[0] = static_cast<char>(letter);
    }

    options.archive_names->AppendString(archive_name);
    FinishOptions(options);

    PrintMessage("%s", MessageText("\nVYK SFX archive"));

    if (options.command[0] == 'X' || options.command[0] == 'T') {
      Extractor extractor;
      extractor.ExtractAll(options);
    } else {
      RunListing(options);
    }

    PrintMessage("\n");
  }

  // The block has ended, so options and extractor are already destroyed; files still registered
  // are closed without error reports, and new ones deleted.
  CloseAllFiles();
  SetAttributes(archive_name, nullptr, kAttrArchive);
  // The stored code obeys precedence: 3 followed by a recorded 2 still returns 3, whereas
  // Terminate(2) would exit with 2.
  return static_cast<int>(Errors().exit_code());
}
