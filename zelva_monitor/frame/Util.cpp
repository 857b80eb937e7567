// Small helpers of the interface: growable pointer arrays, quantities, daemon states, a connection.
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Lists.h"
#include "config/HostsFile.h"
#include "log/dprintf.h"
#include "xzelva.h"

void gui_list_realloc(void ***array, int index, int *capacity, int increment, size_t element_size) {
    if (!*array) {
        if (*capacity == 0) *capacity = 1;
        *array = static_cast<void **>(calloc(static_cast<size_t>(*capacity) + 1, element_size));
        if (!*array) {
            xzelva_dprintf(0x81, 33, 154, "2539-043 Unable to malloc() %d bytes of memory.\n",
                           static_cast<int>((static_cast<size_t>(*capacity) + 1) * element_size));
            exit(1);
        }
        return;
    }
    size_t slots = static_cast<size_t>(*capacity) + static_cast<size_t>(increment) + 1;
    void **grown = static_cast<void **>(realloc(*array, slots * element_size));
    if (!grown) {
        xzelva_dprintf(0x81, 33, 154, "2539-043 Unable to malloc() %d bytes of memory.\n",
                       static_cast<int>(slots * element_size));
        exit(1);
    }
    *array = grown;
    *capacity += increment;
    memset(reinterpret_cast<char *>(grown) + static_cast<size_t>(index) * element_size, 0,
           (static_cast<size_t>(increment) + 1) * element_size);
}

void gui_free_strings(char **array) {
    if (!array) return;
    for (char **p = array; *p; ++p) free(*p);
    free(array);
}

void gsub(char *text, char from, char to) {
    for (; text && *text; ++text)
        if (*text == from) *text = to;
}

char *get_int_value(const char *text) {
    size_t n = 0;
    while (text[n] && text[n] != ' ' && !isalpha(static_cast<unsigned char>(text[n]))) ++n;
    return strndup(text, n);
}

char *get_unit_value(char *text) {
    char *p = text;
    while (*p == ' ') ++p;
    while (isdigit(static_cast<unsigned char>(*p))) ++p;
    while (*p == ' ') ++p;
    if (!*p) return strdup(" ");
    size_t len = 0;
    if (*p == 'b' || *p == 'w')
        len = 1;
    else if (strchr("egkmpt", *p) && (p[1] == 'b' || p[1] == 'w'))
        len = 2;
    else
        return nullptr;
    if (p[len] == ' ')
        p[len] = '\0';
    else if (p[len] != '\0')
        return nullptr;
    return strndup(p, len);
}

// Escaped: "??)" would be read as a trigraph.
static const char kUnknownState[] = "(\?\?\?)";

const char *status_shorten(const char *state) {
    static const struct {
        const char *state, *shortened;
    } table[] = {{"Avail", "Avail"},    {"Idle", "Idle"},          {"Running", "Run"},
                 {"Down", "Down"},      {"Busy", "Busy"},          {"None", "None"},
                 {"Suspend", "Suspnd"}, {"Flush", "Flush"},        {"Killed", "Kill"},
                 {"Drained", "Drned"},  {"Checkpointing", "Ckpt"}, {"Draining", "Drning"},
                 {"Reserved", "Resrvd"}};
    if (!state) return kUnknownState;
    for (const auto &t : table)
        if (!strcasecmp(state, t.state)) return t.shortened;
    return kUnknownState;
}

int do_connect(const char *host, int port) {
    struct addrinfo hints, *res = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_STREAM;
    // The configuration's hosts file answers before the system's resolver, as for the daemons.
    std::string addr = host ? HostsFile::addressOf(host) : std::string();
    if (!host || getaddrinfo(addr.empty() ? host : addr.c_str(), nullptr, &hints, &res) != 0 || !res) {
        xzelva_dprintf(D_FULLDEBUG, 0, 0, "do_connect: Can't find host \"%s\".\n", host ? host : "");
        return -1;
    }
    int s = socket(res->ai_family, SOCK_STREAM, 0);
    if (s < 0) {
        freeaddrinfo(res);
        xzelva_dprintf(0x81, 0, 0, "%s: %d: socket: errno %d\n", MyName, __LINE__, errno);
        exit(1);
    }
    int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
        freeaddrinfo(res);
        xzelva_dprintf(0x81, 0, 0, "%s: %d: setsockopt( SO_KEEPALIVE ): errno %d\n", MyName, __LINE__, errno);
        exit(1);
    }
    if (res->ai_family == AF_INET)
        reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_port = htons(static_cast<uint16_t>(port));
    else if (res->ai_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(res->ai_addr)->sin6_port = htons(static_cast<uint16_t>(port));
    int rc = connect(s, res->ai_addr, res->ai_addrlen);
    freeaddrinfo(res);
    if (rc != 0) {
        xzelva_dprintf(D_FULLDEBUG, 0, 0, "do_connect: connect returns %d, errno = %d\n", rc, errno);
        close(s);
        return -1;
    }
    return s;
}

void free_procs(QuId *list) {
    if (!list) return;
    for (QuId *p = list; p->host; ++p) free(p->host);
    free(list);
}

void free_gui_status_line(StatusLine *line) { delete line; }
