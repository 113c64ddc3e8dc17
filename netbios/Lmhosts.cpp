#include "netbios/Lmhosts.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "net/LogStream.hpp"
#include "netbios/TextCase.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/Streams.hpp"
#include "smb/file/CifsFileInputStream.hpp"

namespace rivorido::netbios {

namespace {

using util::LogStream;

struct State {
    std::recursive_mutex lock;  // lookups, reloads and includes (which nest)
    std::unordered_map<Name, NbtAddress::Ptr> tab;
    std::int64_t lastModified = 0;
    int alt = 0;
    int depth = 0;
    std::shared_ptr<LogStream> log = LogStream::getInstance();
};

// Made at the first lookup, which takes the log stream then.
State& state() {
    static State* s = new State;
    return *s;
}

struct Opener {
    std::mutex lock;
    Lmhosts::IncludeOpener open;
};

Opener& opener() {
    static Opener* o = new Opener;
    return *o;
}

// An included file read from its server with the default credentials; closed when dropped.
class SmbInclude : public cls::io::InputStream {
public:
    explicit SmbInclude(const std::string& url) : in_(url) {}
    ~SmbInclude() override {
        try {
            in_.close();
        } catch (const cls::Exception&) {
        }
    }
    using InputStream::read;
    int read() override { return in_.read(); }
    int read(std::span<std::uint8_t> b) override { return in_.read(b); }

private:
    CifsFileInputStream in_;
};

std::unique_ptr<cls::io::InputStream> openInclude(const std::string& url) {
    Lmhosts::IncludeOpener opener;
    {
        std::lock_guard g(::rivorido::netbios::opener().lock);
        opener = ::rivorido::netbios::opener().open;
    }
    if (opener) return opener(url);
    return std::make_unique<SmbInclude>(url);
}

// Lines of a byte stream ended by "\n", "\r\n" or "\r", read as UTF-8.
class LineReader {
public:
    explicit LineReader(cls::io::InputStream& in) : in_(in) {}

    std::optional<std::string> readLine() {
        std::string line;
        for (;;) {
            const int c = next();
            if (c < 0) {
                if (line.empty()) return std::nullopt;
                return line;
            }
            if (c == '\n') return line;
            if (c == '\r') {
                if (peek() == '\n') next();
                return line;
            }
            line.push_back(static_cast<char>(c));
        }
    }

private:
    int next() {
        if (pending_ >= 0) {
            const int c = pending_;
            pending_ = -1;
            return c;
        }
        if (pos_ == len_) {
            const int n = in_.read(std::span<std::uint8_t>(buf_, sizeof buf_));
            if (n <= 0) return -1;
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
        }
        return buf_[pos_++];
    }
    int peek() {
        if (pending_ < 0) pending_ = next();
        return pending_;
    }

    cls::io::InputStream& in_;
    std::uint8_t buf_[4096];
    std::size_t pos_ = 0, len_ = 0;
    int pending_ = -1;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Upper case, then every character up to a blank removed from both ends.
std::string prepare(const std::string& raw) {
    std::string line = text::toUpper(raw);
    std::size_t b = 0, e = line.size();
    while (b < e && static_cast<unsigned char>(line[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(line[e - 1]) <= ' ') --e;
    return line.substr(b, e - b);
}

bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

void addEntry(State& s, const std::string& line) {
    std::size_t i = 0;
    std::uint32_t ip = 0;
    char c = '.';
    // Runs of digits while each is followed by a dot; parts are not range-checked.
    for (; i < line.size() && c == '.'; ++i) {
        std::uint32_t b = 0;
        for (; i < line.size() && (c = line[i]) >= '0' && c <= '9'; ++i) b = b * 10 + static_cast<std::uint32_t>(c - '0');
        ip = (ip << 8) + b;
    }
    while (i < line.size() && isSpace(line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && !isSpace(line[j])) ++j;
    Name name(std::string_view(line).substr(i, j - i), 0x20, std::nullopt);
    auto address = std::make_shared<NbtAddress>(name, static_cast<std::int32_t>(ip), false, NbtAddress::B_NODE, false,
                                                false, true, true, NbtAddress::UNKNOWN_MAC_ADDRESS());
    s.tab.insert_or_assign(std::move(name), std::move(address));
}

void populateIncluded(const std::string& url) {
    auto in = openInclude(url);
    if (!in) throw cls::io::IOException("cannot open " + url);
    Lmhosts::populate(*in);
}

}  // namespace

const std::optional<std::string>& Lmhosts::FILENAME() {
    static const std::optional<std::string> name = Config::getProperty(config::NETBIOS_LMHOSTS);
    return name;
}

NbtAddress::Ptr Lmhosts::getByName(std::string_view host) { return getByName(Name(host, 0x20, std::nullopt)); }

NbtAddress::Ptr Lmhosts::getByName(const Name& name) {
    const auto& file = FILENAME();
    if (!file) return nullptr;
    State& s = state();
    std::lock_guard g(s.lock);
    try {
        struct stat st {};
        if (::stat(file->c_str(), &st) != 0)
            throw cls::io::FileNotFoundException(*file + " (" + std::strerror(errno) + ")");
        const std::int64_t modified =
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        if (modified > s.lastModified) {
            s.lastModified = modified;
            s.tab.clear();
            s.alt = 0;
            s.depth = 0;
            cls::io::FileInputStream in(*file);
            populate(in);
        }
        const auto it = s.tab.find(name);
        return it == s.tab.end() ? nullptr : it->second;
    } catch (const cls::io::FileNotFoundException& e) {
        if (LogStream::enabled(2)) {
            s.log->println("lmhosts file: " + *file);
            e.printStackTrace(*s.log);
        }
    } catch (const cls::Exception& e) {
        if (LogStream::enabled(1)) e.printStackTrace(*s.log);
    }
    return nullptr;
}

void Lmhosts::populate(cls::io::InputStream& reader) {
    State& s = state();
    std::lock_guard g(s.lock);
    if (s.depth >= MAX_INCLUDE_DEPTH) throw cls::io::IOException("lmhosts includes nested too deeply");
    struct Depth {
        int& d;
        explicit Depth(int& v) : d(v) { ++d; }
        ~Depth() { --d; }
    } depth(s.depth);

    LineReader lines(reader);
    while (const auto raw = lines.readLine()) {
        const std::string line = prepare(*raw);
        if (line.empty()) continue;
        if (line[0] == '#') {
            if (startsWith(line, "#INCLUDE ")) {
                const std::size_t slash = line.find('\\');
                if (slash == std::string::npos) continue;  // names no file
                std::string url = "smb:" + line.substr(slash);
                for (char& c : url)
                    if (c == '\\') c = '/';
                if (s.alt > 0) {
                    try {
                        populateIncluded(url);
                    } catch (const cls::io::IOException& e) {
                        if (LogStream::enabled(1)) {
                            s.log->println("lmhosts URL: " + url);
                            e.printStackTrace(*s.log);
                        }
                        continue;
                    }
                    --s.alt;
                    // The rest of the block is not needed once one include loaded.
                    while (const auto rest = lines.readLine())
                        if (startsWith(prepare(*rest), "#END_ALTERNATE")) break;
                } else {
                    populateIncluded(url);
                }
            } else if (startsWith(line, "#BEGIN_ALTERNATE")) {
                ++s.alt;
            } else if (startsWith(line, "#END_ALTERNATE") && s.alt > 0) {
                --s.alt;
                throw cls::io::IOException("no lmhosts alternate includes loaded");
            }
        } else if (line[0] >= '0' && line[0] <= '9') {
            addEntry(s, line);
        }
    }
}

Lmhosts::IncludeOpener Lmhosts::setIncludeOpener(IncludeOpener fn) {
    std::lock_guard g(opener().lock);
    std::swap(opener().open, fn);
    return fn;
}

}  // namespace rivorido::netbios
