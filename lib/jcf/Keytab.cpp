#include "jcf/Keytab.h"

#include <cstring>

// In code order. NQS directives are the option letters of an NQS script's "#@$-x value" lines.
const KeytabEntry keytab[] = {
    {nullptr, "executable", KW_EXECUTABLE},
    {nullptr, "arguments", KW_ARGUMENTS},
    {nullptr, "input", KW_INPUT},
    {"o", "output", KW_OUTPUT},
    {"e", "error", KW_ERROR},
    {nullptr, "initialdir", KW_INITIALDIR},
    {"mu", "notify_user", KW_NOTIFY_USER},
    {"me", "notification", KW_NOTIFICATION},
    {nullptr, "checkpoint", KW_CHECKPOINT},
    {nullptr, "environment", KW_ENVIRONMENT},
    {"r", "job_name", KW_JOB_NAME},
    {"s", "shell", KW_SHELL},
    {"a", "startdate", KW_STARTDATE},
    {"p", "user_priority", KW_USER_PRIORITY},
    {"q", "class", KW_CLASS},
    {nullptr, "requirements", KW_REQUIREMENTS},
    {nullptr, "preferences", KW_PREFERENCES},
    {nullptr, "queue", KW_QUEUE},
    {nullptr, "arch", KW_ARCH},
    {nullptr, "opsys", KW_OPSYS},
    {nullptr, "memory", KW_MEMORY},
    {nullptr, "machine", KW_MACHINE},
    {nullptr, "disk", KW_DISK},
    {nullptr, "feature", KW_FEATURE},
    {"nr", "restart", KW_RESTART},
    {nullptr, "image_size", KW_IMAGE_SIZE},
    {"lt", "cpu_limit", KW_CPU_LIMIT},
    {"ld", "data_limit", KW_DATA_LIMIT},
    {"lc", "core_limit", KW_CORE_LIMIT},
    {"lf", "file_limit", KW_FILE_LIMIT},
    {"ls", "stack_limit", KW_STACK_LIMIT},
    {"lw", "rss_limit", KW_RSS_LIMIT},
    {nullptr, "hold", KW_HOLD},
    {nullptr, "account_no", KW_ACCOUNT_NO},
    {nullptr, "comment", KW_COMMENT},
    {nullptr, "min_processors", KW_MIN_PROCESSORS},
    {nullptr, "max_processors", KW_MAX_PROCESSORS},
    {nullptr, "job_type", KW_JOB_TYPE},
    {nullptr, "step_name", KW_STEP_NAME},
    {nullptr, "dependency", KW_DEPENDENCY},
    {nullptr, "parallel_path", KW_PARALLEL_PATH},
    {nullptr, "pool", KW_POOL},
    {nullptr, "adapter", KW_ADAPTER},
    {"lT", "job_cpu_limit", KW_JOB_CPU_LIMIT},
    {nullptr, "group", KW_GROUP},
    {nullptr, "number", KW_NUMBER},
    {nullptr, "wall_clock_limit", KW_WALL_CLOCK_LIMIT},
    {nullptr, "network.komi", KW_NETWORK_KOMI},
    {nullptr, "network.mpi", KW_NETWORK_MPI},
    {nullptr, "node", KW_NODE},
    {nullptr, "node_usage", KW_NODE_USAGE},
    {nullptr, "tasks_per_node", KW_TASKS_PER_NODE},
    {nullptr, "total_tasks", KW_TOTAL_TASKS},
    {nullptr, "zv_version", KW_ZV_VERSION},
    {nullptr, "blocking", KW_BLOCKING},
    {nullptr, "task_geometry", KW_TASK_GEOMETRY},
    {nullptr, "resources", KW_RESOURCES},
    {nullptr, "restart_from_ckpt", KW_RESTART_FROM_CKPT},
    {nullptr, "ckpt_dir", KW_CKPT_DIR},
    {nullptr, "ckpt_file", KW_CKPT_FILE},
    {nullptr, "restart_on_same_nodes", KW_RESTART_ON_SAME_NODES},
    {nullptr, "ckpt_time_limit", KW_CKPT_TIME_LIMIT},
    {nullptr, "network.mpi_komi", KW_NETWORK_MPI_KOMI},
    {nullptr, "large_page", KW_LARGE_PAGE},
    {nullptr, "largepagememory", KW_LARGEPAGEMEMORY},
    {nullptr, "totalmemory", KW_TOTALMEMORY},
    {nullptr, "connectivity", KW_CONNECTIVITY},
    {nullptr, "bulkxfer", KW_BULKXFER},
    {"x", "env_copy", KW_ENV_COPY},
    {nullptr, "cluster_list", KW_CLUSTER_LIST},
    {nullptr, "cluster_input_file", KW_CLUSTER_INPUT_FILE},
    {nullptr, "cluster_output_file", KW_CLUSTER_OUTPUT_FILE},
    {nullptr, "rset", KW_RSET},
    {nullptr, "mcm_affinity_options", KW_MCM_AFFINITY_OPTIONS},
    {nullptr, "ckpt_execute_dir", KW_CKPT_EXECUTE_DIR},
};

const int TORVANE_KEYTAB_SIZE = sizeof(keytab) / sizeof(keytab[0]);

const KeytabEntry *keytab_lookup(const char *name) {
    if (!name) return nullptr;
    for (int i = 0; i < TORVANE_KEYTAB_SIZE; i++)
        if (std::strcmp(keytab[i].name, name) == 0) return &keytab[i];
    return nullptr;
}

const KeytabEntry *keytab_lookup_nqs(const char *nqs_name) {
    if (!nqs_name) return nullptr;
    for (int i = 0; i < TORVANE_KEYTAB_SIZE; i++)
        if (keytab[i].nqs_name && std::strcmp(keytab[i].nqs_name, nqs_name) == 0) return &keytab[i];
    return nullptr;
}

const KeytabEntry *keytab_by_code(int code) {
    for (int i = 0; i < TORVANE_KEYTAB_SIZE; i++)
        if (keytab[i].code == code) return &keytab[i];
    return nullptr;
}
