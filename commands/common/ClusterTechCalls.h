// The calls zvextCPD makes of the cluster technology's two libraries, which it loads at run time:
// the resource monitoring client (sessions and queries of resource classes) and the cluster
// utilities (the active domain, error objects). These are the shapes this system expects of them.
#ifndef ZV_COMMANDS_CLUSTERTECHCALLS_H
#define ZV_COMMANDS_CLUSTERTECHCALLS_H

extern "C" {

// The active domain: both texts empty when the call fails.
struct ct_cluster_info {
    char cluster_id[256];
    char cluster_name[256];
};

enum ct_value_type { CT_TEXT = 0, CT_INT = 1, CT_UINT = 2 };

struct ct_attribute {
    const char *name;
    int type;  // ct_value_type
    const char *text;
    long long number;
};

// One resource of an answer: its error (0 when none) and its attributes.
struct ct_response {
    int error_number;
    const char *error_message;
    unsigned attribute_count;
    struct ct_attribute *attributes;
};

typedef void *ct_session_t;
typedef void *ct_error_t;

// Scopes of a session.
enum { CT_SCOPE_LOCAL = 1, CT_SCOPE_DOMAIN = 0x100 };

// Each answers 0 on success, an error code otherwise (the free and release calls answer nothing).
typedef int (*vq_start_session_fn)(const char *contact, void *options, int scope, ct_session_t *session);
typedef int (*vq_query_p_select_bp_fn)(ct_session_t session, struct ct_response **responses, unsigned *count,
                                       const char *resource_class, const char *selection,
                                       const char **attribute_names, unsigned attribute_count);
typedef void (*vq_free_response_fn)(struct ct_response *responses);
typedef int (*vq_end_session_fn)(ct_session_t session);
typedef int (*vu_get_cluster_info_fn)(struct ct_cluster_info *info);
typedef int (*vu_get_error_fn)(ct_error_t *error);
typedef void (*vu_rel_error_fn)(ct_error_t error);
typedef int (*vu_get_errmsg_fn)(ct_error_t error, char **message);
typedef void (*vu_rel_errmsg_fn)(char *message);
}

#endif
