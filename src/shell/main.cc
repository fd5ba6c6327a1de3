// Entry point of the extraction module: reads the one switch, builds the run options, runs the
// command over the module's own file and returns the exit code kept by the error reporter.
#include <cstring>
#include <new>

#include "crypto/crc32.h"
#include "platform/platform.h"
#include "shell/console.h"
#include "shell/error_reporter.h"
#include "shell/run_options.h"
#include "support/file.h"
#include "support/file_system.h"
#include "support/strings.h"

#if __has_include("extract/extractor.h")
#include "extract/extractor.h"
#define VYK_HAVE_EXTRACTOR 1
#endif
#if __has_include("list/listing.h")
#include "list/listing.h"
#define VYK_HAVE_LISTING 1
#endif

namespace {

void OnNoMemory() { vyk::Errors().ReportNoMemory(); }

}  // namespace

int main(int argc, char** argv) {
  using namespace vyk;
  std::set_new_handler(OnNoMemory);

  PlatformUnbufferStdout();
  PlatformIgnoreBrokenPipe();
  Errors().EnableUserBreak();
  InitCrc32Table();
  Errors().Reset();

  char archive_name[kMaxPathSize];
  PlatformOwnPath(argc > 0 ? argv[0] : nullptr, archive_name, sizeof(archive_name));

  {
    RunOptions options;
    strcpy(options.command, "X");

    if (argc >= 2 && (argv[1][0] == '-' || argv[1][0] == '/')) {
      int letter = ToUpperAscii(static_cast<unsigned char>(argv[1][1]));
      if (letter == '?') {
        PrintMessage("%s", MessageText("\nVYK SFX archive"));
        PrintMessage("%s", MessageText("\n\n<Commands>"));
        PrintMessage("%s", MessageText("\n  -x      Extract from archive (default)"));
        PrintMessage("%s", MessageText("\n  -t      Test archive files"));
        PrintMessage("%s", MessageText("\n  -v      Verbosely list contents of archive"));
        PrintMessage("\n");
        Errors().Terminate(RC_USAGE);
      }
      if (letter == 'T' || letter == 'V') options.command[0] = static_cast<char>(letter);
    }

    options.archive_names->AppendString(archive_name);
    FinishOptions(options);

    PrintMessage("%s", MessageText("\nVYK SFX archive"));

    if (options.command[0] == 'X' || options.command[0] == 'T') {
#ifdef VYK_HAVE_EXTRACTOR
      Extractor extractor;
      extractor.ExtractAll(options);
#else
      // Without the archive reader no archive can be found behind the module.
      PrintMessage(MessageText("\n%s is not VYK archive"), archive_name);
      PrintMessage("%s", MessageText("\nNo files to extract"));
      Errors().RecordError(RC_WARNING);
#endif
    } else {
#ifdef VYK_HAVE_LISTING
      RunListing(options);
#else
      PrintMessage(MessageText("\n%s is not VYK archive"), archive_name);
#endif
    }

    PrintMessage("\n");
  }

  CloseAllFiles();
  SetAttributes(archive_name, nullptr, kAttrArchive);
  return static_cast<int>(Errors().exit_code());
}
