// The names the execute-node daemon and its starters meet under in the communication directory.
#ifndef ZV_FWORK_STARTDSOCKETS_H
#define ZV_FWORK_STARTDSOCKETS_H

// The daemon's own Unix stream and datagram sockets: <COMM>/<name>.
inline constexpr const char *StartdUnixStreamFileName = "zelva_startd_stream";
inline constexpr const char *StartdUnixDgramFileName = "zelva_startd_dgram";
// The protocol version the daemon passes on a starter's command line.
inline constexpr int StarterProtocolVersion = 111;

#endif
