#include "frontend/line/FrontEnd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/kit/ProgressHUD.hpp"
#include "platform/kit/RunLoop.hpp"
#include "platform/kit/Table.hpp"
#include "platform/kit/User.hpp"

namespace line {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// Progress shown inside table rows redraws the whole screen, so less often.
constexpr auto kRowProgressInterval = std::chrono::seconds(1);
constexpr auto kSecondInterrupt = std::chrono::seconds(2);

int g_signalPipe[2] = {-1, -1};

// Runs main-queue tasks for a bounded time, so a flood of progress reports never starves the
// screen or the input.
void pump(std::chrono::milliseconds budget) {
    const auto deadline = Clock::now() + budget;
    platform::dispatch::runUntil([&] { return Clock::now() >= deadline; }, budget);
}

void onInterrupt(int) {
    const int saved = errno;
    const char b = 1;
    if (g_signalPipe[1] >= 0) (void)!::write(g_signalPipe[1], &b, 1);
    errno = saved;
}

std::string trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

kit::ProgressHUD* findHUD(const kit::View& v) {
    kit::ProgressHUD* found = nullptr;
    for (const auto& sub : v.subviews()) {
        if (auto* hud = dynamic_cast<kit::ProgressHUD*>(sub.get()); hud && hud->isShown()) {
            if (hud->button()) return hud;
            if (!found) found = hud;
        }
        if (auto* deeper = findHUD(*sub)) {
            if (deeper->button()) return deeper;
            if (!found) found = deeper;
        }
    }
    return found;
}

std::string bar(float progress, int width) {
    const int filled = std::clamp(static_cast<int>(progress * static_cast<float>(width) + 0.5f), 0, width);
    return "[" + std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(width - filled), '.') + "]";
}

// What a cell shows beyond its text labels: shown progress bars and status labels of its own.
std::string cellExtras(const kit::TableViewCell& cell) {
    std::string out;
    for (const auto& sub : cell.subviews()) {
        if (sub->hidden) continue;
        if (auto* p = dynamic_cast<const kit::ProgressView*>(sub.get())) {
            char pct[16];
            std::snprintf(pct, sizeof pct, " %3d%%", static_cast<int>(std::clamp(p->progress, 0.0f, 1.0f) * 100.0f + 0.5f));
            out += "  " + bar(p->progress, 10) + pct;
        } else if (auto* l = dynamic_cast<const kit::Label*>(sub.get()); l && l->text && !l->text->empty()) {
            out += "  " + *l->text;
        }
    }
    return out;
}

}  // namespace

FrontEnd::FrontEnd(kit::Window& window, Options options) : window_(window), options_(std::move(options)) {
    tty_ = !options_.script && !options_.scriptFromInput && ::isatty(options_.inFd);
    window_.addObserver(this);
}

FrontEnd::~FrontEnd() {
    window_.removeObserver(this);
    setEcho(true);
}

std::string FrontEnd::imageTag(const std::string& name) {
    if (name == "local") return "Local";
    if (name == "folder.png") return "dir";
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

void FrontEnd::windowChanged(kit::Change what) {
    if (what == kit::Change::Progress)
        progressDirty_ = true;
    else
        screenDirty_ = true;
}

void FrontEnd::writePrompt(const std::string& text) {
    write(text);
    atPrompt_ = true;
}

void FrontEnd::echo(const std::string& text) { write((atPrompt_ ? "" : "> ") + text + "\n"); }

void FrontEnd::write(const std::string& text) {
    atPrompt_ = false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(options_.outFd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void FrontEnd::say(const std::string& text) {
    // At a terminal the status line is still open: the notice goes below it.
    const bool below = tty_ && !status_.empty();
    if (below) status_.clear();
    write((below ? "\n" : "") + text + "\n");
    screen_ += text + "\n";
}

void FrontEnd::setEcho(bool on) {
    if (!tty_ || echoOff_ == !on) return;
    termios t{};
    if (::tcgetattr(options_.inFd, &t) != 0) return;
    if (on)
        t.c_lflag |= ECHO;
    else
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(options_.inFd, TCSANOW, &t) == 0) echoOff_ = !on;
}

kit::ProgressHUD* FrontEnd::visibleHUD() const {
    for (const auto& vc : window_.visibleChain()) {
        if (!vc->isViewLoaded()) continue;
        if (auto* hud = findHUD(*vc->view())) return hud;
    }
    return nullptr;
}

bool FrontEnd::ready() const { return !visibleHUD(); }

std::vector<FrontEnd::Button> FrontEnd::buttons() const {
    std::vector<kit::BarButtonItemPtr> items;
    auto top = window_.topScreen();
    if (!top) return {};
    if (auto right = top->navigationItem().rightBarButtonItem()) items.push_back(right);
    if (auto nav = top->navigationController(); nav && !nav->toolbarHidden())
        for (const auto& it : top->toolbarItems())
            if (!it->isFlexibleSpace) items.push_back(it);
    std::string used = "bnp";
    std::vector<Button> out;
    for (const auto& item : items) {
        char key = 0;
        for (char c : item->title) {
            const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (l >= 'a' && l <= 'z' && used.find(l) == std::string::npos) {
                key = l;
                break;
            }
        }
        for (char l = 'a'; !key && l <= 'z'; ++l)
            if (used.find(l) == std::string::npos) key = l;
        if (!key) continue;
        used.push_back(key);
        out.push_back({key, item});
    }
    return out;
}

std::string FrontEnd::statusLine() const {
    auto* hud = visibleHUD();
    if (!hud) return {};
    std::string s = " ";
    const std::string label = !hud->detailsLabelText().empty() ? hud->detailsLabelText() : hud->labelText();
    if (hud->mode() == kit::ProgressHUD::Mode::DeterminateHorizontalBar) {
        char pct[16];
        std::snprintf(pct, sizeof pct, "%3d%%", static_cast<int>(hud->progress() * 100.0f + 0.5f));
        s += (label.empty() ? std::string("Working") : label) + "  " + bar(hud->progress(), 20) + " " + pct;
    } else {
        s += (label.empty() ? std::string("Working...") : label + "...");
    }
    if (hud->button()) s += "   c = " + hud->button()->title;
    return s;
}

void FrontEnd::render() {
    screenDirty_ = false;
    progressDirty_ = false;
    std::string out;
    auto top = window_.topScreen();
    if (top) {
        std::string head = "== " + top->title() + " ==";
        std::string right;
        for (const auto& b : buttons()) right += std::string("   [") + b.key + "] " + b.item->title;
        if (!right.empty()) {
            if (head.size() < 48) head += std::string(48 - head.size(), ' ');
            head += right;
        }
        out += head + "\n";
        int total = 0;
        if (auto* tvc = dynamic_cast<kit::TableViewController*>(top.get())) {
            auto& table = *tvc->tableView();
            const auto all = table.allIndexPaths();
            total = static_cast<int>(all.size());
            if (table.visibleCount() != options_.pageSize) table.setVisibleRange(table.visibleFirst(), options_.pageSize);
            screenDirty_ = false;  // the range change above is our own
            for (auto ip : table.visibleIndexPaths()) {
                auto cell = table.cellForRow(ip);
                const int number = static_cast<int>(std::find(all.begin(), all.end(), ip) - all.begin()) + 1;
                std::string tag = cell && cell->imageView()->image ? "[" + imageTag(cell->imageView()->image->name) + "]" : "";
                std::string name = cell ? cell->textLabel()->text.value_or("") : "";
                if (cell && cell->accessoryType == kit::TableViewCell::Accessory::DisclosureIndicator) name += " >";
                char num[16];
                std::snprintf(num, sizeof num, "%4d  ", number);
                std::string row = std::string(num) + tag;
                if (tag.size() < 9) row += std::string(9 - tag.size(), ' ');
                row += " " + name;
                std::string detail = cell && cell->detailTextLabel() ? cell->detailTextLabel()->text.value_or("") : "";
                if (cell) detail += cellExtras(*cell);
                if (!detail.empty()) {
                    if (row.size() < 44) row += std::string(44 - row.size(), ' ');
                    row += "  " + detail;
                }
                out += row + "\n";
            }
            if (total == 0) out += "      (empty)\n";
        }
        std::string foot;
        if (auto nav = top->navigationController();
            nav && nav->viewControllers().size() > 1 && !top->navigationItem().hidesBackButton())
            foot += " b back  ";
        if (total > options_.pageSize) foot += " n/p page  ";
        foot += " ? help";
        out += foot + "\n";
    }
    if (auto alert = window_.visibleAlert()) {
        if (alert.get() != alert_) {
            alert_ = alert.get();
            alertStep_ = 0;
        }
        out += "-- " + alert->alertTitle().value_or("") + " --";
        if (alert->message() && !alert->message()->empty()) out += "  " + *alert->message();
        out += "\n";
        std::string acts = "  ";
        for (std::size_t i = 0; i < alert->actions().size(); ++i)
            acts += " " + std::to_string(i + 1) + " " + alert->actions()[i].title + "  ";
        out += acts + "\n";
    } else {
        alert_ = nullptr;
        alertStep_ = 0;
    }
    status_ = statusLine();
    screen_ = out + (status_.empty() ? std::string() : status_ + "\n");
    // At a terminal the status line stays open, so progress can rewrite it in place.
    write((tty_ || atPrompt_ ? std::string("\n") : std::string()) + out +
          (status_.empty() ? std::string() : status_ + (tty_ ? "" : "\n")));
    lastProgress_ = Clock::now();
    promptShown_ = false;
    prompt();
}

void FrontEnd::renderStatus(bool force) {
    if (!progressDirty_) return;
    const auto now = Clock::now();
    if (!force && now - lastProgress_ < kProgressInterval) return;
    if (!visibleHUD()) {
        if (force || now - lastProgress_ >= kRowProgressInterval) render();
        return;
    }
    progressDirty_ = false;
    lastProgress_ = now;
    const std::string s = statusLine();
    if (s.empty() || s == status_) return;
    // Keep the screen text current for ":expect".
    if (auto at = screen_.rfind(status_ + "\n"); !status_.empty() && at != std::string::npos)
        screen_.replace(at, status_.size(), s);
    status_ = s;
    write(tty_ ? "\r\033[K" + s : s + "\n");
}

void FrontEnd::prompt() {
    if (promptShown_) return;
    promptShown_ = true;
    // An action may have dismissed the alert and freed it (or ended every screen).
    if (alert_ && window_.visibleAlert().get() != alert_) {
        alert_ = nullptr;
        alertStep_ = 0;
    }
    if (visibleHUD()) return;  // the status line stands; "c" taps its button
    if (alert_) {
        const auto& fields = alert_->textFields();
        if (alertStep_ < fields.size()) {
            const auto& f = *fields[alertStep_];
            std::string label = f.placeholder.empty() ? "Field " + std::to_string(alertStep_ + 1) : f.placeholder;
            if (f.secureTextEntry) {
                label += f.text.empty() ? " (hidden)" : " (hidden; Enter keeps the saved one)";
                setEcho(false);  // before the prompt shows, so nothing typed after it is echoed
                writePrompt("   " + label + ": ");
            } else {
                writePrompt("   " + label + (f.text.empty() ? "" : " [" + f.text + "]") + ": ");
            }
            return;
        }
        writePrompt("   action> ");
        return;
    }
    writePrompt("> ");
}

void FrontEnd::showHelp() {
    say(" number  touch that row\n letter  the button shown with it in [ ]\n b       back\n n / p   next / previous page\n"
        " Ctrl-C  Cancel (twice within 2 s: close at once)");
    promptShown_ = false;
    prompt();
}

void FrontEnd::handleLine(const std::string& raw, bool fromScript) {
    const bool secure = alert_ && alertStep_ < alert_->textFields().size() && alert_->textFields()[alertStep_]->secureTextEntry;
    if (secure) {
        setEcho(true);
        if (tty_) write("\n");
    }
    if (fromScript) echo(secure ? std::string("****") : raw);
    promptShown_ = false;
    if (alert_ && window_.visibleAlert().get() == alert_) {
        handleAlertInput(raw, fromScript);
    } else {
        const std::string cmd = trim(raw);
        if (!cmd.empty()) handleCommand(cmd);
    }
    prompt();
}

void FrontEnd::handleAlertInput(const std::string& raw, bool) {
    auto alert = window_.visibleAlert();
    const auto& fields = alert->textFields();
    if (alertStep_ < fields.size()) {
        // Enter keeps the shown (or saved) value.
        if (!raw.empty() && !kit::User::type(*fields[alertStep_], raw)) write("  (" + kit::User::lastRefusal() + ")\n");
        ++alertStep_;
        return;
    }
    const std::string cmd = trim(raw);
    const std::size_t n = allDigits(cmd) && cmd.size() < 4 ? static_cast<std::size_t>(std::stoi(cmd)) : 0;
    if (n < 1 || n > alert->actions().size()) {
        write("  (choose 1 to " + std::to_string(alert->actions().size()) + ")\n");
        return;
    }
    if (!kit::User::chooseAction(*alert, n - 1)) write("  (" + kit::User::lastRefusal() + ")\n");
}

void FrontEnd::handleCommand(const std::string& cmd) {
    auto top = window_.topScreen();
    if (auto* hud = visibleHUD(); hud && hud->button() && cmd == "c") {
        if (!kit::User::tapHUDButton(*hud)) write("  (" + kit::User::lastRefusal() + ")\n");
        return;
    }
    if (cmd == "?") {
        showHelp();
        return;
    }
    auto* tvc = top ? dynamic_cast<kit::TableViewController*>(top.get()) : nullptr;
    if (allDigits(cmd)) {
        if (!tvc || cmd.size() > 7) {
            write("  (no such row)\n");
            return;
        }
        const auto all = tvc->tableView()->allIndexPaths();
        const int n = std::stoi(cmd);
        if (n < 1 || n > static_cast<int>(all.size())) {
            write("  (no such row)\n");
            return;
        }
        if (!kit::User::touchRow(*tvc->tableView(), all[static_cast<std::size_t>(n - 1)]))
            write("  (" + kit::User::lastRefusal() + ")\n");
        return;
    }
    if (cmd == "b") {
        auto nav = top ? top->navigationController() : nullptr;
        if (!nav || !kit::User::back(*nav)) write("  (" + (nav ? kit::User::lastRefusal() : std::string("there is no back button")) + ")\n");
        return;
    }
    if (cmd == "n" || cmd == "p") {
        if (!tvc) return;
        auto& table = *tvc->tableView();
        const int total = table.numberOfRowsTotal();
        int first = table.visibleFirst() + (cmd == "n" ? options_.pageSize : -options_.pageSize);
        if (first >= total) first = table.visibleFirst();
        table.setVisibleRange(std::max(0, first), options_.pageSize);
        return;
    }
    if (cmd.size() == 1) {
        for (const auto& b : buttons())
            if (b.key == cmd[0]) {
                if (!kit::User::tap(b.item)) write("  (" + kit::User::lastRefusal() + ")\n");
                return;
            }
    }
    write("  (unknown command: " + cmd + "; ? for help)\n");
}

void FrontEnd::interrupt() {
    const auto now = Clock::now();
    if (interruptedOnce_ && now - lastInterrupt_ < kSecondInterrupt) {
        write("\n");
        forceClose(kExitForcedClose);
        return;
    }
    interruptedOnce_ = true;
    lastInterrupt_ = now;
    setEcho(true);
    write("\n  (Ctrl-C again within 2 s closes)\n");
    promptShown_ = false;
    if (auto* hud = visibleHUD(); hud && hud->button()) {
        kit::User::tapHUDButton(*hud);
    } else if (auto alert = window_.visibleAlert()) {
        const auto& acts = alert->actions();
        auto it = std::find_if(acts.begin(), acts.end(),
                               [](const kit::AlertAction& a) { return a.style == kit::AlertAction::Style::Cancel; });
        if (!acts.empty()) kit::User::chooseAction(*alert, it == acts.end() ? acts.size() - 1 : static_cast<std::size_t>(it - acts.begin()));
    } else {
        for (const auto& b : buttons())
            if (b.item->title == "Cancel" || b.item->title == "Done") {
                kit::User::tap(b.item);
                break;
            }
    }
    prompt();
}

void FrontEnd::forceClose(int code) {
    if (closePath_) closePath_();
    kit::RunLoop::terminate(code);
}

void FrontEnd::readInput() {
    char buf[4096];
    const ssize_t n = ::read(options_.inFd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        inputClosed_ = true;
        if (!inBuffer_.empty()) lines_.push_back(std::exchange(inBuffer_, std::string()));
        return;
    }
    inBuffer_.append(buf, static_cast<std::size_t>(n));
    for (std::size_t at; (at = inBuffer_.find('\n')) != std::string::npos;) {
        std::string l = inBuffer_.substr(0, at);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines_.push_back(std::move(l));
        inBuffer_.erase(0, at + 1);
    }
}

bool FrontEnd::stepScript() {
    const auto now = Clock::now();
    if (sleeping_) {
        if (now < waitUntil_) return false;
        sleeping_ = false;
    }
    if (!expecting_.empty()) {
        if (screen_.find(expecting_) != std::string::npos) {
            expecting_.clear();
        } else if (now >= waitUntil_) {
            write("expected text not shown: " + expecting_ + "\n");
            expecting_.clear();
            forceClose(kExitExpectFailed);
            return false;
        } else {
            return false;
        }
    }
    if (waitingFinished_) {
        const bool done = finished_ ? finished_() : ready();
        if (!done && now < waitUntil_) return false;
        waitingFinished_ = false;
        if (!done) {
            write("still not finished\n");
            forceClose(kExitExpectFailed);
            return false;
        }
    }
    std::string* next = nullptr;
    if (options_.script) {
        if (scriptPos_ < options_.script->size()) next = &(*options_.script)[scriptPos_];
    } else if (!lines_.empty()) {
        next = &lines_.front();
    }
    if (!next) {
        if (options_.script || inputClosed_) {
            write("script ended before the program did\n");
            forceClose(kExitScriptEnded);
        }
        return false;
    }
    std::string lineText = *next;
    auto pop = [&] {
        if (options_.script)
            ++scriptPos_;
        else
            lines_.pop_front();
    };
    if (!lineText.empty() && lineText[0] == '!') {
        pop();
        handleLine(lineText.substr(1), true);
        return true;
    }
    if (!lineText.empty() && lineText[0] == ':') {
        pop();
        echo(lineText);
        promptShown_ = false;
        const auto space = lineText.find(' ');
        const std::string verb = lineText.substr(0, space);
        const std::string arg = space == std::string::npos ? std::string() : lineText.substr(space + 1);
        if (verb == ":expect") {
            expecting_ = arg;
            waitUntil_ = now + options_.expectTimeout;
        } else if (verb == ":wait-finished") {
            waitingFinished_ = true;
            waitUntil_ = now + options_.expectTimeout;
        } else if (verb == ":sleep") {
            sleeping_ = true;
            const double secs = std::atof(arg.c_str());
            waitUntil_ = now + std::chrono::milliseconds(static_cast<long>(std::clamp(secs, 0.0, 3600.0) * 1000));
        } else {
            write("  (unknown script command: " + verb + ")\n");
        }
        prompt();
        return true;
    }
    if (!ready()) return false;
    pop();
    handleLine(lineText, true);
    return true;
}

int FrontEnd::run() {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) g_signalPipe[0] = g_signalPipe[1] = -1;
    struct sigaction sa {}, old {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &old);
    const bool readFd = !options_.script;
    bool eofHandled = false;

    while (!kit::RunLoop::terminated()) {
        pump(std::chrono::milliseconds(10));
        if (kit::RunLoop::terminated()) break;
        if (screenDirty_)
            render();
        else
            renderStatus(false);

        pollfd fds[2];
        nfds_t count = 0;
        if (g_signalPipe[0] >= 0) fds[count++] = {g_signalPipe[0], POLLIN, 0};
        const bool wantInput = readFd && !inputClosed_ && !(options_.scriptFromInput && lines_.size() > 64);
        if (wantInput) fds[count++] = {options_.inFd, POLLIN, 0};
        ::poll(fds, count, 0);
        if (g_signalPipe[0] >= 0 && (fds[0].revents & POLLIN)) {
            char drain[16];
            while (::read(g_signalPipe[0], drain, sizeof drain) > 0) {
            }
            interrupt();
            continue;
        }
        if (wantInput && (fds[count - 1].revents & (POLLIN | POLLHUP | POLLERR))) readInput();

        if (options_.script || options_.scriptFromInput) {
            // Several ready lines in a row run without waiting for the next poll.
            for (int i = 0; i < 16 && !kit::RunLoop::terminated(); ++i) {
                pump(std::chrono::milliseconds(1));
                if (screenDirty_) render();
                if (!stepScript()) break;
            }
            continue;
        }
        while (!lines_.empty() && !kit::RunLoop::terminated()) {
            std::string l = std::move(lines_.front());
            lines_.pop_front();
            handleLine(l, false);
            pump(std::chrono::milliseconds(1));
            if (screenDirty_) render();
        }
        if (inputClosed_ && !eofHandled) {
            eofHandled = true;
            interrupt();
        }
    }
    setEcho(true);
    ::sigaction(SIGINT, &old, nullptr);
    for (int& fd : g_signalPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    return kit::RunLoop::exitCode();
}

}  // namespace line
