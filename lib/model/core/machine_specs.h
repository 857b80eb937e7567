// Attribute numbers and sub-types of the machine side of the data model.
//
// Ranges:
//   25001-25160   ZvMachine: bit i of the execute node's change set is attribute 25001 + i, so
//                 every machine attribute keeps inside this range. Numbers named by the execute
//                 node's report are as it gives them; the others are ours.
//   26001-26099   ZvRunpolicy            26101-26199  ZvRunclass
//   26201-26299   ZvAdapter              26301-26399  ZvSwitchAdapter, ZvWindowIds
//   26501-26599   ZvAdapterUsage
//   26601-26699   ZvResource             26701-26799  ZvResourceReq
//   27101-27199   CpuUsage               27201-27299  RSetReq, McmReq
//   27401-27499   GangSchedulingMatrix   27501-27599  NodeSchedule, TimeSlice
//   27701-27799   GangSchedulingMatrixCancellation, HierarchicalCommunique
#ifndef ZV_MODEL_MACHINE_SPECS_H
#define ZV_MODEL_MACHINE_SPECS_H

#include "model/core/spec_numbers.h"

namespace machine_spec {

constexpr int FIRST_MACHINE = 25001;
constexpr int MACHINE_COUNT = 160;

enum : int {
    // ZvMachine: numbers of the execute node's report.
    NAME = 25003,  // a base attribute the node never sets: the record's name
    ARCHITECTURE = 25006,
    CPUS = 25010,
    CUSTOM_METRIC = 25012,
    DISK = 25014,
    FEATURES = 25016,
    KEYBOARD_IDLE = 25029,
    LOAD_AVERAGE = 25031,
    LEVEL = 25033,
    RUNPOLICY = 25034,
    MACHINE_SPEED = 25035,
    TMP = 25037,
    MASTER_NODE_EXCLUSIVE = 25041,
    OPSYS = 25054,
    POOLS = 25056,
    REAL_MEMORY = 25059,
    STARTD_CONFIGTIME = 25083,
    STARTD_RUNNING = 25086,
    STARTD_ZVVERSION = 25088,
    STARTD_CKPTVERSION = 25089,
    STARTD_ENTEREDSTATE = 25090,
    STARTD_STATE = 25091,
    SUBNET = 25098,
    SWAP_SPACE = 25099,
    PAGES_PAGED_IN = 25116,
    PAGES_PAGED_OUT = 25117,
    PAGES_FREED = 25118,
    PAGES_SCANNED = 25119,
    FREE_REAL_MEMORY = 25120,
    HIERARCHICAL_LEVEL_DELAY = 25132,
    LARGE_PAGE_SIZE = 25134,
    LARGE_PAGE_COUNT = 25135,
    LARGE_PAGE_FREE = 25136,
    LARGE_PAGE_REAL_MEMORY = 25137,
    TOTAL_REAL_MEMORY = 25138,
    STARTD_MICROSEC_TIME = 25149,
    RDMA_COUNT = 25150,
    CPU_MANAGEMENT = 25155,
    MCM = 25156,
    RESOURCES = 25157,  // the other base attribute the node never sets: its consumable resources
    MACH_OPERATING_SYSTEM = 25159,

    // ZvMachine: ours.
    SCHEDD_STATE = 25002,
    ADAPTERS = 25004,
    STEPS = 25005,
    CUSTOM_METRIC_COMMAND = 25007,
    SCHEDD_FENCED = 25008,
    MACHINE_MODE = 25009,
    MAX_STARTERS = 25011,
    RUNNING = 25013,
    LAST_REPORT_TIME = 25015,
    RSET_SUPPORT_TYPE = 25017,
    RESERVATIONS = 25020,
    SCHEDD_COUNTS = 25021,  // per-state step counts of the machine's schedd
    SCHEDD_RUNNING = 25022,
    SCHEDD_QUEUED = 25023,
    PUBLIC_SCHEDD = 25024,
    SUBMIT_ONLY = 25025,
    RESERVATION_PERMITTED = 25026,
    STARTD_RUNS_HERE = 25027,
    SCHEDD_RUNS_HERE = 25028,
    RGM_ENABLED = 25030,
    CONSUMABLES_ENFORCED = 25032,
    TIME_STAMP = 25036,
    EARLY_UPDATE_SUPPRESSED = 25038,
    IDLE_DEVICE1 = 25039,
    IDLE_DEVICE2 = 25040,
    MAX_JOBS_SCHEDULED = 25042,
    STARTERS_IN_USE = 25043,
    SCHEDD_ARRIVED = 25044,

    // ZvRunpolicy
    RP_MAX_STARTERS = 26001,
    RP_STARTERS_IN_USE = 26002,
    RP_PRESTARTED = 26003,
    RP_START = 26004,
    RP_SUSPEND = 26005,
    RP_CONTINUE = 26006,
    RP_VACATE = 26007,
    RP_KILL = 26008,
    RP_RUNCLASSES = 26009,

    // ZvRunclass
    RC_NAME = 26101,
    RC_STARTERS = 26102,
    RC_FLAGS = 26103,
    RC_IN_USE = 26104,
    RC_BACKFILL = 26105,
    RC_STEP_IDS = 26106,

    // ZvAdapter
    AD_NAME = 26201,
    AD_NETWORK_TYPE = 26202,
    AD_INTERFACE_NAME = 26203,
    AD_INTERFACE_ADDRESS = 26204,
    AD_MULTILINK_ADDRESS = 26205,
    AD_MULTILINK_LIST = 26206,
    AD_MCM_ID = 26207,
    AD_EXCLUSIVE = 26208,
    AD_USES = 26209,
    AD_MAX_USES = 26210,

    // ZvSwitchAdapter and ZvWindowIds
    SW_FABRIC = 26301,
    SW_NETWORK_ID = 26302,
    SW_READY = 26303,
    SW_WINDOWS_TOTAL = 26304,
    SW_WINDOWS_USED = 26305,
    SW_MEMORY_TOTAL = 26306,
    SW_MEMORY_USED = 26307,
    SW_LOGICAL_ID = 26308,
    SW_PORT_STATES = 26309,
    SW_BAD_WINDOWS = 26310,

    // ZvAdapterUsage
    AU_ADAPTER_NAME = 26501,
    AU_PROTOCOL = 26502,
    AU_INTERFACE_ADDRESS = 26503,
    AU_IP_MODE = 26504,
    AU_EXCLUSIVE = 26505,
    AU_INSTANCE = 26506,
    AU_WINDOW = 26507,
    AU_MEMORY = 26508,
    AU_RCXT_BLOCKS = 26509,
    AU_TEXT1 = 26510,
    AU_TEXT2 = 26511,
    AU_SWITCH1 = 26512,
    AU_SWITCH2 = 26513,
    AU_SWITCH3 = 26514,

    // ZvResource
    RS_NAME = 26601,
    RS_TOTAL = 26602,
    RS_USED = 26603,
    RS_FLAGS = 26604,
    RS_PREEMPT_KIND = 26605,

    // ZvResourceReq
    RR_NAME = 26701,
    RR_AMOUNT = 26702,
    RR_STATES = 26703,

    // CpuUsage, RSetReq, McmReq
    CU_CPUS = 27101,
    CU_MCM_IDS = 27102,
    RQ_TYPE = 27201,
    RQ_CPUS = 27202,
    RQ_ALLOCATION = 27203,
    RQ_MEM_AFFINITY = 27204,
    RQ_SNI_AFFINITY = 27205,
    RQ_NAME = 27206,

    // The gang matrix family
    GM_IDENTIFIER = 27401,
    GM_SETTING = 27402,
    GM_ORDER_KEY = 27403,
    GM_RETRY_COUNT = 27404,
    GM_DELIVERY_STAMP = 27405,
    GM_NODES = 27406,
    NS_NAME = 27501,
    NS_CPUS = 27502,  // per CPU: the slices of its levels, as one text per slice "step\tfactor"
    HC_ORIGIN = 27701,
    HC_DESTINATIONS = 27702,
    HC_DELIVERY = 27703,
    HC_DELIVERY_LIMIT = 27704,
    HC_DATA = 27705,
    GC_IDENTIFIER = 27706,
};

inline ZV_Specification spec(int n) { return static_cast<ZV_Specification>(n); }

}  // namespace machine_spec

// Sub-types of the machine side's records (the ones the peers' formats name are as they give them).
enum ZV_MachineType : int {
    ZV_ADAPTER_TYPE = 66,
    ZV_SWITCHADAPTER_KIND = 67,  // kind test: an adapter with windows
    ZV_SWITCHADAPTER_TYPE = 94,
    ZV_RUNPOLICY_TYPE = 180,
    ZV_RUNCLASS_TYPE = 181,
    ZV_WINDOWIDS_TYPE = 182,
    ZV_ADAPTERUSAGE_TYPE = 183,
    ZV_RESOURCE_TYPE = 184,
    ZV_RESOURCEREQ_TYPE = 185,
    ZV_CPUUSAGE_TYPE = 186,
    ZV_RSETREQ_TYPE = 187,
    ZV_MCMREQ_TYPE = 188,
    ZV_NODESCHEDULE_TYPE = 189,
    ZV_GANGCANCEL_TYPE = 191,
    ZV_HIERCOMM_TYPE = 192,
};

#endif
