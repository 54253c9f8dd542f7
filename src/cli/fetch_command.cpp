#include "cli/commands.h"

#include "batch/download_batch.h"
#include "cli/cli_view.h"
#include "net/http_client.h"
#include "support/file_stream.h"

namespace korvane::cli {

// One retrieval into FILE, exactly as the program fetches its catalogue and archives.
int fetchCommand(const std::vector<std::string>& args, CommandIo& io) {
    if (args.size() != 2)
        throw UsageError{"fetch takes a URL and a FILE"};
    CliView view(io.out, io.err, io.showProgress, io.escapeOut);
    net::TIdHTTP IdHTTP1;
    batch::bindWorkProgress(IdHTTP1, view);
    FileStream file = createFileForWriting(args[1]);
    IdHTTP1.HandleRedirects = true;
    IdHTTP1.Get(args[0], file);
    file.close();
    return 0;
}

} // namespace korvane::cli
