// The cluster's authentication material for the connections between clusters: a private key, a
// self-signed certificate named for this cluster and the directory of the other clusters'
// certificates, in the directory CLUSTER_AUTH_DIR names.
#ifndef ZV_API_ZVCLUSTERAUTH_H
#define ZV_API_ZVCLUSTERAUTH_H

#include <string>

class ZvError;

struct ZvClusterAuthRequest {
    int operation;  // 0: make the key, the certificate and authorized/
};

// request is a null-terminated array of one entry (version 330). 0: made; otherwise nothing was
// overwritten and the library's explanation is kept for zv_error. Root only.
int zv_cluster_auth(int version, ZvError **error, ZvClusterAuthRequest **request);

class ZvClusterAuth {
public:
    // Makes dir/key.pem (0600), dir/cert.pem (CN = cluster) and dir/authorized (0700). An existing
    // key or certificate is never replaced: -1 with the reason in report. 0 with what was made.
    static int make(const std::string &dir, const std::string &cluster, std::string &report);
    // The directory of the configuration in force, or empty when none is set.
    static std::string configuredDir();
};

#endif
