// The allocation hooks of the job side of the data model and of the configuration's routed records,
// registered by sub-type for decoding.
#include "config/ZvCluster.h"
#include "config/ZvMCluster.h"
#include "config/ZvMClusterUsage.h"
#include "model/AdapterReq.h"
#include "model/ClusterFile.h"
#include "model/ClusterInfo.h"
#include "model/Context.h"
#include "model/Credential.h"
#include "model/DispatchUsage.h"
#include "model/Job.h"
#include "model/Node.h"
#include "model/NodeMachineUsage.h"
#include "model/RSetReq.h"
#include "model/Reservation.h"
#include "model/Rusage.h"
#include "model/Status.h"
#include "model/Step.h"
#include "model/StepList.h"
#include "model/StepVars.h"
#include "model/Task.h"
#include "model/TaskInstance.h"
#include "model/TaskVars.h"
#include "model/ZvLimit.h"
#include "model/model_records.h"

namespace {
template <class T>
Context *make() {
    return T::allocate();
}
}  // namespace

void zv_register_model_types() {
    Context::registerAlloc(ZV_JOB_TYPE, make<Job>);
    Context::registerAlloc(ZV_STEP_TYPE, make<Step>);
    Context::registerAlloc(ZV_STEPLIST_TYPE, make<StepList>);
    Context::registerAlloc(ZV_STEPVARS_TYPE, make<StepVars>);
    Context::registerAlloc(ZV_NODE_TYPE, make<Node>);
    Context::registerAlloc(ZV_NODEMACHINEUSAGE_TYPE, make<NodeMachineUsage>);
    Context::registerAlloc(ZV_TASK_TYPE, make<Task>);
    Context::registerAlloc(ZV_TASKVARS_TYPE, make<TaskVars>);
    Context::registerAlloc(ZV_TASKINSTANCE_TYPE, make<TaskInstance>);
    Context::registerAlloc(ZV_STATUS_TYPE, make<Status>);
    Context::registerAlloc(ZV_CREDENTIAL_TYPE, make<Credential>);
    Context::registerAlloc(ZV_LIMIT_TYPE, make<ZvLimit>);
    Context::registerAlloc(ZV_ADAPTERREQ_TYPE, make<AdapterReq>);
    Context::registerAlloc(ZV_RESERVATION_TYPE, make<Reservation>);
    Context::registerAlloc(ZV_CLUSTERINFO_TYPE, make<ClusterInfo>);
    Context::registerAlloc(ZV_CLUSTERFILE_TYPE, make<ClusterFile>);
    Context::registerAlloc(ZV_RUSAGE_TYPE, make<Rusage>);
    Context::registerAlloc(ZV_DISPATCHUSAGE_TYPE, make<DispatchUsage>);
    // A step carries its resource-set request, so every program that reads steps needs these.
    Context::registerAlloc(ZV_RSETREQ_TYPE, &RSetReq::allocContext);
    Context::registerAlloc(ZV_MCMREQ_TYPE, &McmReq::allocContext);
    Context::registerAlloc(ZV_CLUSTER_TYPE, make<ZvCluster>);
    Context::registerAlloc(ZV_MCLUSTER_TYPE, make<ZvMCluster>);
    Context::registerAlloc(ZV_MCLUSTERUSAGE_TYPE, make<ZvMClusterUsage>);
    zv_register_model_records();
}
