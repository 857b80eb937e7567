// The route word every routed value travels under: (writer kind << 28) | (reader kind << 24) |
// transaction number, with the kinds of program (and file) at the two ends.
#ifndef ZV_STREAM_ROUTEWORD_H
#define ZV_STREAM_ROUTEWORD_H

// Kinds of program (and file) at the two ends of a route.
enum ZvRouteKind : int {
    ZV_KIND_ANY = 0,
    ZV_KIND_CLIENT = 1,
    ZV_KIND_SCHEDD = 2,
    ZV_KIND_NEGOTIATOR = 3,
    ZV_KIND_STARTD = 4,
    ZV_KIND_STARTER = 5,
    ZV_KIND_JOBQUEUE = 6,
    ZV_KIND_HISTORY = 7,
    ZV_KIND_SESSION = 8,
    ZV_KIND_MASTER = 9,
};

constexpr unsigned int zv_route_word(int writer, int reader, int number) {
    return (static_cast<unsigned int>(writer & 0xF) << 28) | (static_cast<unsigned int>(reader & 0xF) << 24) |
           (static_cast<unsigned int>(number) & 0xFFFFFFu);
}
constexpr int zv_route_writer(unsigned int word) { return static_cast<int>((word >> 28) & 0xF); }
constexpr int zv_route_reader(unsigned int word) { return static_cast<int>((word >> 24) & 0xF); }
constexpr int zv_route_number(unsigned int word) { return static_cast<int>(word & 0xFFFFFF); }

#endif
