// The least work that answers "get-fgapp" on sway, as the floor that the helper's own cost there
// is compared with: one IPC connection kept open, then per query GET_TREE written and its reply
// read with blocking calls, the reply parsed (nlohmann, as the helper does, keeping only the
// members read), the focused node found, and the readlink of /proc/PID/exe. No deadline, no checks
// of what a peer could send wrongly: a floor, not a client. Prints one line:
//   queries=N p50_us=... p99_us=... failures=N answer=NAME,PID,TITLE
// Usage: nimbrel_sway_floor QUERIES   (SWAYSOCK names the IPC socket)

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

constexpr int kWarmUpQueries = 200;

struct Answer {
    std::string name;
    long pid = 0;
    std::string title;
};

bool ReadAll(int fd, char* into, std::size_t count) {
    while (count > 0) {
        ssize_t got = read(fd, into, count);
        if (got <= 0) {
            return false;
        }
        into += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool KeepReadMembers(int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event != nlohmann::json::parse_event_t::key) {
        return true;
    }
    const auto& key = parsed.get_ref<const std::string&>();
    return key == "nodes" || key == "floating_nodes" || key == "focused" || key == "pid" ||
           key == "name";
}

bool Query(int fd, Answer& answer) {
    static const char request[] = "i3-ipc\0\0\0\0\4\0\0\0";
    if (write(fd, request, 14) != 14) {
        return false;
    }
    char header[14];
    if (!ReadAll(fd, header, sizeof header)) {
        return false;
    }
    std::uint32_t length = 0;
    std::memcpy(&length, header + 6, sizeof length);
    std::string payload(length, '\0');
    if (!ReadAll(fd, payload.data(), length)) {
        return false;
    }
    nlohmann::json tree = nlohmann::json::parse(payload, KeepReadMembers, false);
    std::vector<const nlohmann::json*> pending{&tree};
    while (!pending.empty()) {
        const nlohmann::json& node = *pending.back();
        pending.pop_back();
        if (node.value("focused", false)) {
            answer.pid = node.value("pid", 0L);
            answer.title = node.value("name", "");
            char link[64];
            char path[PATH_MAX];
            std::snprintf(link, sizeof link, "/proc/%ld/exe", answer.pid);
            ssize_t size = readlink(link, path, sizeof path - 1);
            if (size <= 0) {
                return false;
            }
            path[size] = '\0';
            const char* slash = std::strrchr(path, '/');
            answer.name = slash != nullptr ? slash + 1 : path;
            return true;
        }
        for (const char* children : {"nodes", "floating_nodes"}) {
            auto list = node.find(children);
            if (list != node.end()) {
                for (const nlohmann::json& child : *list) {
                    pending.push_back(&child);
                }
            }
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const char* socketPath = std::getenv("SWAYSOCK");
    if (argc < 2 || socketPath == nullptr) {
        std::fprintf(stderr, "usage: SWAYSOCK=PATH %s QUERIES\n", argv[0]);
        return 2;
    }
    int queries = std::max(1, std::atoi(argv[1]));
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "nimbrel_sway_floor: no IPC socket at %s\n", socketPath);
        return 1;
    }
    Answer answer;
    int failures = 0;
    for (int i = 0; i < kWarmUpQueries; ++i) {
        failures += Query(fd, answer) ? 0 : 1;
    }
    std::vector<double> samples;
    for (int i = 0; i < queries; ++i) {
        auto start = std::chrono::steady_clock::now();
        failures += Query(fd, answer) ? 0 : 1;
        samples.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(samples.begin(), samples.end());
    std::printf("queries=%d p50_us=%.1f p99_us=%.1f failures=%d answer=%s,%ld,%s\n", queries,
                samples[samples.size() / 2], samples[samples.size() * 99 / 100], failures,
                answer.name.c_str(), answer.pid, answer.title.c_str());
    return 0;
}
