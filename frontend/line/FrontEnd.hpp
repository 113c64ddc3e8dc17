#pragma once
// The terminal front end: renders the key window as plain lines and turns typed (or scripted)
// commands into kit::User actions, so a person and a test drive exactly the same code.
//
// Screens are redrawn after structural or content changes; progress only rewrites one status
// line, at most 10 times a second. Rows are numbered, buttons get a letter, "b" goes back, "n"/"p"
// page, "?" helps. Alert fields are asked one by one, then an action number; a secure field is
// read with echo off and its value is never printed ("****" in scripts).
//
// Ctrl-C (or end of input at a terminal) taps the visible Cancel or Done (the progress
// indicator's button when one is up); a second Ctrl-C within 2 s runs the close path and ends
// with 130. In script mode a line is taken only when the screens are ready (main queue idle, no
// progress indicator shown); "!" in front acts at once; ":expect TEXT" waits up to 60 s for the
// screen to show TEXT (else exit 3); ":wait-finished" waits for the program's finished test;
// ":sleep S" pauses. A script that ends before the program does runs the close path: exit 4.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/kit/ProgressHUD.hpp"
#include "platform/kit/Window.hpp"

namespace line {

// Exit codes shared by the programs.
enum ExitCode : int {
    kExitDone = 0,
    kExitDismissed = 1,
    kExitUsage = 2,
    kExitExpectFailed = 3,
    kExitScriptEnded = 4,
    kExitForcedClose = 130,
};

class FrontEnd : public kit::WindowObserver {
public:
    struct Options {
        int inFd = 0;
        int outFd = 1;
        // Script lines; when set, input comes from them instead of inFd.
        std::optional<std::vector<std::string>> script;
        // Read inFd as a script (it is not a terminal).
        bool scriptFromInput = false;
        std::chrono::milliseconds expectTimeout{60000};
        int pageSize = 20;
    };

    FrontEnd(kit::Window& window, Options options);
    ~FrontEnd() override;
    FrontEnd(const FrontEnd&) = delete;
    FrontEnd& operator=(const FrontEnd&) = delete;

    // Runs until kit::RunLoop::terminate; returns the exit code.
    int run();

    // What a forced close does before the program ends (closing the database, ending the pick).
    void setClosePath(std::function<void()> close) { closePath_ = std::move(close); }
    // The test of ":wait-finished"; by default the screens being ready.
    void setFinished(std::function<bool()> finished) { finished_ = std::move(finished); }
    // A line for the person (results, notices), printed below the screen.
    void say(const std::string& text);

    // The screen as last rendered, status line included.
    const std::string& screenText() const { return screen_; }
    void windowChanged(kit::Change what) override;

    // The text tag of an image name: "local" -> "Local", "folder.png" -> "dir", "pdf.png" -> "pdf".
    static std::string imageTag(const std::string& imageName);

private:
    struct Button {
        char key;
        kit::BarButtonItemPtr item;
    };

    void render();
    void renderStatus(bool force);
    std::string statusLine() const;
    std::vector<Button> buttons() const;
    bool ready() const;
    kit::ProgressHUD* visibleHUD() const;
    void prompt();
    void handleLine(const std::string& line, bool fromScript);
    void handleCommand(const std::string& cmd);
    void handleAlertInput(const std::string& line, bool fromScript);
    void interrupt();
    void forceClose(int code);
    bool stepScript();
    void readInput();
    void setEcho(bool on);
    void write(const std::string& text);
    // A prompt: the next echo of a script line goes on the same line.
    void writePrompt(const std::string& text);
    void echo(const std::string& text);
    void showHelp();

    kit::Window& window_;
    Options options_;
    std::function<void()> closePath_;
    std::function<bool()> finished_;
    bool screenDirty_ = true;
    bool progressDirty_ = false;
    std::chrono::steady_clock::time_point lastProgress_{};
    std::string screen_;
    std::string status_;
    bool tty_ = false;
    bool echoOff_ = false;
    bool inputClosed_ = false;
    std::string inBuffer_;
    std::deque<std::string> lines_;
    std::size_t scriptPos_ = 0;
    // The alert being answered and the next field to ask (fields.size() = the action).
    const kit::AlertController* alert_ = nullptr;
    std::size_t alertStep_ = 0;
    std::chrono::steady_clock::time_point lastInterrupt_{};
    bool interruptedOnce_ = false;
    // Script wait states
    std::string expecting_;
    std::chrono::steady_clock::time_point waitUntil_{};
    bool waitingFinished_ = false;
    bool sleeping_ = false;
    bool promptShown_ = false;
    bool atPrompt_ = false;
};

}  // namespace line
