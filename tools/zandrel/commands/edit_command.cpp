// edit: a notice's document opened in the user's editor ($VISUAL, else $EDITOR, else vi) and
// stored as update stores it, as `git commit` and `crontab -e` work: nothing is stored when the
// editor fails or the document comes back unchanged or emptied, and a document that cannot be
// stored is opened again with the reason on top, until it can or comes back as it was given.
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "commands/commands.h"
#include "host/errors.h"
#include "host/stored_notice.h"
#include "host/text.h"

namespace zcli {
namespace {

// The lines of reasons put on top of a document given back to the editor.
constexpr const char* kReasonMark = "# ";

std::string editorCommand() {
    for (const char* name : {"VISUAL", "EDITOR"})
        if (const char* value = std::getenv(name); value && *value) return value;
    return "vi";
}

// A file of the user's own (0600) that holds the document while it is edited; removed with it.
class EditFile {
public:
    explicit EditFile(uint32_t noticeId) {
        const char* folder = std::getenv("TMPDIR");
        std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/zandrel-notice-" +
                              std::to_string(noticeId) + "-XXXXXX.json";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = ::mkstemps(name.data(), 5);
        if (fd < 0) throw refused("no file for the edit could be made in " + pattern + ": " + std::strerror(errno));
        ::close(fd);
        path_ = name.data();
    }
    ~EditFile() { ::unlink(path_.c_str()); }
    EditFile(const EditFile&) = delete;
    EditFile& operator=(const EditFile&) = delete;

    const std::string& path() const { return path_; }
    void write(const std::string& text) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) throw refused("the edit could not be written to " + path_);
    }
    std::string read() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (!in) throw refused("the edited document could not be read back from " + path_);
        return text.str();
    }

private:
    std::string path_;
};

// Runs the editor on the file as a shell runs a command line ($EDITOR may carry its own
// options, "code --wait"); the file's name is passed as an argument, never as part of the text.
// A Ctrl-C or Ctrl-\\ typed in the editor is the editor's: this program waits on, and removes
// the file afterwards.
void runEditor(const std::string& editor, const std::string& file) {
    std::cout.flush();
    struct sigaction ignore {
    }, interrupt{}, quit{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, &interrupt);
    ::sigaction(SIGQUIT, &ignore, &quit);
    auto restore = [&] {
        ::sigaction(SIGINT, &interrupt, nullptr);
        ::sigaction(SIGQUIT, &quit, nullptr);
    };
    pid_t child = ::fork();
    if (child == 0) {
        restore();
        std::string line = editor + " \"$1\"";
        ::execl("/bin/sh", "sh", "-c", line.c_str(), "sh", file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    int waited = child;
    while (child > 0 && (waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    const int error = errno;
    restore();
    if (child < 0) throw refused(std::string("the editor could not be started: ") + std::strerror(error));
    if (waited < 0) throw refused(std::string("the editor could not be waited for: ") + std::strerror(error));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    std::string how = WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status))
                                        : "was ended by signal " + std::to_string(WTERMSIG(status));
    throw refused("the editor `" + editor + "` " + how + ": nothing was stored");
}

// The text without the reason lines put on top, and the number of lines they took.
std::pair<std::string, std::size_t> withoutReasons(const std::string& text) {
    std::size_t at = 0, lines = 0;
    while (text.compare(at, std::strlen(kReasonMark), kReasonMark) == 0 || text.compare(at, 2, "#\n") == 0) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) return {"", lines + 1};
        at = end + 1;
        ++lines;
    }
    return {text.substr(at), lines};
}

std::string reasonsOnTop(const std::string& reason, const std::string& document) {
    std::string top;
    std::istringstream lines(reason);
    for (std::string line; std::getline(lines, line);) top += kReasonMark + line + "\n";
    return top + kReasonMark +
           "Correct the notice below and save it. Saved as it is, or emptied, nothing is stored.\n" + document;
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

int edit(const GlobalOptions& options, uint32_t id, bool force) {
    Session session(options);
    const Json original = toJson(storedNotice(options.userId, id));
    const std::string given = original.dump(2) + "\n";
    const std::string editor = editorCommand();
    EditFile file(id);
    file.write(given);
    std::string offered = given;  // what the editor was given last
    for (;;) {
        runEditor(editor, file.path());
        const std::string edited = file.read();
        auto [text, reasonLines] = withoutReasons(edited);
        if (blank(text)) throw refused("the document came back empty: nothing was stored");
        if (edited == offered && offered != given)
            throw inputError(
                "the document came back as it was, with the reason it cannot be stored: nothing was "
                "stored");
        try {
            NoticeDocument document = noticeFromText(text, "the edited notice", reasonLines + 1, force);
            if (toJson(document) == original) {
                if (!options.json)
                    std::cout << "notice " << id << " is unchanged: nothing was stored\n";
                else
                    printDocument({{"noticeId", id}, {"changed", false}}, true);
                return kOk;
            }
            updateNotice(options.userId, id, document);
        } catch (const Failure& failure) {
            if (failure.code() != kInputError) throw;
            offered = reasonsOnTop(failure.what(), text);
            file.write(offered);
            std::cerr << "zandrel: " << readable(failure.what()) << "; opening it again\n";
            continue;
        }
        if (options.json)
            printDocument({{"noticeId", id}, {"changed", true}}, true);
        else
            std::cout << "updated notice " << id << "\n";
        return kOk;
    }
}

}  // namespace

void addEditCommand(const Program& program) {
    struct Arguments {
        uint32_t noticeId = 0;
        bool force = false;
    };
    auto args = std::make_shared<Arguments>();
    CLI::App* sub = program.command(
        program.app, "edit", "Edit a notice's document in $VISUAL or $EDITOR and store it as update does",
        "EDITOR=nano zandrel edit 12\n"
        "  (nothing is stored when the editor fails or the document comes back unchanged; one that cannot be\n"
        "  stored opens again with the reason on top)");
    sub->add_option("ID", args->noticeId, "the notice id")->required();
    sub->add_flag("--force", args->force, "write a notice whose endTime is before its startTime");
    const Program& p = program;
    p.on(sub, [p, args] { return edit(p.options, args->noticeId, args->force); });
}

}  // namespace zcli
