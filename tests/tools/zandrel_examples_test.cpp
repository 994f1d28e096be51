// The shell examples of the README and of the command reference, run in order as a reader would
// run them, on a throwaway home and data folder: a claim that stops holding fails here. A block
// tagged `sh` runs; `sh server` needs a server and runs in the suite's PostgreSQL run; `sh skip:
// REASON` (building or installing the project) is left out, saying why. Each block runs in one
// shell that stops at the first command that fails and names it.
#include <filesystem>
#include <fstream>

#include "zandrel_run.h"

namespace ztool {
namespace {

namespace fs = std::filesystem;

struct Block {
    std::size_t line = 0;  // of its first command in the file
    std::string tag;       // what follows "```"
    std::string text;
};

// The fenced blocks of shell commands in a Markdown file.
std::vector<Block> shellBlocks(const std::string& path) {
    std::ifstream in(path);
    std::vector<Block> blocks;
    std::optional<Block> open;
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.rfind("```", 0) != 0) {
            if (open) open->text += line + "\n";
            continue;
        }
        if (open) {
            if (open->tag == "sh" || open->tag.rfind("sh ", 0) == 0) blocks.push_back(*open);
            open.reset();
        } else {
            open = Block{number + 1, line.substr(3), ""};
        }
    }
    EXPECT_FALSE(open) << path << ": a fenced block is not closed";
    return blocks;
}

class ZandrelExamples : public ToolTest {
protected:
    void runExamples(const std::string& document) {
        const std::string path = std::string(TEST_SOURCE_DIR) + "/../" + document;
        ASSERT_TRUE(fs::exists(path)) << path;
        std::vector<Block> blocks = shellBlocks(path);
        ASSERT_FALSE(blocks.empty()) << document << " shows no shell example";

        const std::string home = scratchDir() + "/home", bin = scratchDir() + "/bin", work = scratchDir() + "/work";
        for (const std::string& folder : {home, bin, work}) fs::create_directories(folder);
        fs::create_symlink(ZANDREL_TOOL_PATH, bin + "/zandrel");
        const std::string environment =
            "cd " + shellWord(work) + " && env HOME=" + shellWord(home) + " PATH=" + shellWord(bin) +
            ":\"$PATH\" TESSIK_DATA_DIR=" + shellWord(dataDir()) + " XDG_CONFIG_HOME=" + shellWord(home + "/.config") +
            " XDG_DATA_HOME=" + shellWord(home + "/.local/share") +
            " XDG_STATE_HOME=" + shellWord(home + "/.local/state") + " TZ=UTC VISUAL= EDITOR=true bash ";
        for (const Block& block : blocks) {
            const std::string where = document + ":" + std::to_string(block.line);
            if (block.tag.rfind("sh skip:", 0) == 0) {
                std::cout << "skipped " << where << ":" << block.tag.substr(8) << "\n";
                continue;
            }
            if (block.tag == "sh server" && !ztest::onServer()) {
                std::cout << "skipped " << where << ": needs a server (the suite's PostgreSQL run)\n";
                continue;
            }
            ASSERT_TRUE(block.tag == "sh" || block.tag == "sh server") << where << ": unknown tag " << block.tag;
            // The trap names the command that failed by its line in the document.
            const std::string script =
                file("example.sh", "set -o errexit -o pipefail\ntrap 'echo \"" + document + ":$((LINENO + " +
                                       std::to_string(static_cast<long>(block.line) - 3) +
                                       ")): exit $?: $BASH_COMMAND\" >&2' ERR\n" + block.text);
            Outcome ran = runCommand(environment + shellWord(script));
            EXPECT_EQ(ran.exitCode, 0) << where << "\n" << block.text << ran.err;
        }
    }
};

TEST_F(ZandrelExamples, OfTheReadme) { runExamples("README.md"); }

TEST_F(ZandrelExamples, OfTheCommandReference) { runExamples("docs/zandrel.md"); }

TEST_F(ZandrelExamples, OfTheLibraryPage) { runExamples("docs/library.md"); }

}  // namespace
}  // namespace ztool
