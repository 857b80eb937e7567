// Every class of the data model and of the configuration's routed records, registered by sub-type
// for decoding. The library that holds this file is linked whole, so a program that links the
// model decodes every type, whatever part of the model it uses itself.
#include "config/ZvCluster.h"
#include "config/ZvMCluster.h"
#include "config/ZvMClusterUsage.h"
#include "model/answer/CkptReturnData.h"
#include "model/answer/CkptUpdateData.h"
#include "model/answer/ModifyReturnData.h"
#include "model/answer/PerfData.h"
#include "model/answer/QJobReturnData.h"
#include "model/answer/QMclusterReturnData.h"
#include "model/answer/QclassReturnData.h"
#include "model/answer/QclusterReturnData.h"
#include "model/answer/QmachineReturnData.h"
#include "model/answer/ReturnData.h"
#include "model/answer/ScheddPerfData.h"
#include "model/answer/StartdPerfData.h"
#include "model/core/Context.h"
#include "model/job/AdapterReq.h"
#include "model/job/ClusterFile.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Credential.h"
#include "model/job/DispatchUsage.h"
#include "model/job/Job.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Reservation.h"
#include "model/job/Rusage.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/StepList.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/job/TaskVars.h"
#include "model/job/ZvLimit.h"
#include "model/machine/ClusterResources.h"
#include "model/machine/GangSchedulingMatrix.h"
#include "model/machine/HierarchicalCommunique.h"
#include "model/machine/MachineRecordList.h"
#include "model/machine/NodeSchedule.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvAdapterUsage.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvResource.h"
#include "model/machine/ZvResourceReq.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "model/machine/ZvSwitchAdapter.h"
#include "model/machine/ZvWindowIds.h"
#include "model/request/CkptParms.h"
#include "model/request/CmdParms.h"
#include "model/request/CtlParms.h"
#include "model/request/PurgeParms.h"
#include "model/request/QueryParms.h"
#include "model/request/RemoteCmdParms.h"
#include "model/request/StartParms.h"
#include "model/request/ZvBindParms.h"
#include "model/request/ZvCancelParms.h"
#include "model/request/ZvChangeReservationParms.h"
#include "model/request/ZvFavorjobParms.h"
#include "model/request/ZvFavoruserParms.h"
#include "model/request/ZvHoldParms.h"
#include "model/request/ZvMakeReservationParms.h"
#include "model/request/ZvModifyParms.h"
#include "model/request/ZvMoveJobParms.h"
#include "model/request/ZvPreemptParms.h"
#include "model/request/ZvPrioParms.h"
#include "model/request/ZvRemoveReservationParms.h"

namespace {
// Ties the sub-type ids of the model to functions that make an empty object of the matching class,
// so that a decoder which has read an id can get the object to fill. Classes with an allocate
// function go through this template, which turns their result into a Context pointer and gives
// every class a function of the same type; the machine classes hand over a function of their own.
// registerAll enters the pairs in Context's table while static objects are initialized, and a new
// decodable class needs its line there.
template <class T>
Context *make() {
    return T::allocate();
}

// Called once, from the initializer of registered at the end; the comma expression there runs this
// function and yields true. It therefore runs before main and must not depend on anything main
// sets up. The order among static objects of different source files is not fixed, so another
// file's static initializer cannot count on the table being filled. Only addresses of functions
// are passed here; no model object is made.
void registerAll() {
    // The job side.
    Context::registerAlloc(ZV_JOB_TYPE, make<Job>);
    // The compiler does not check that an id and a class belong together: make<Step> and
    // make<StepList> have the same type, so swapped classes would build and the id would then
    // yield the wrong object. Compare both columns when adding or moving a line.
    Context::registerAlloc(ZV_STEP_TYPE, make<Step>);
    // The list has an id apart from that of its elements. Registering Step does not cover
    // StepList, nor the other way round.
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
    // This class and the two after it come from the config headers, not from the model's; they are
    // the routed configuration records, entered in the same table.
    Context::registerAlloc(ZV_CLUSTER_TYPE, make<ZvCluster>);
    Context::registerAlloc(ZV_MCLUSTER_TYPE, make<ZvMCluster>);
    Context::registerAlloc(ZV_MCLUSTERUSAGE_TYPE, make<ZvMClusterUsage>);
    // The machine side (a step carries its resource-set request, so readers of steps need these too).
    Context::registerAlloc(ZV_MACHINE_TYPE, &ZvMachine::allocContext);
    // The one function in this group that is named allocList instead of allocContext. The name
    // does not matter to the table, only that the function can be called in the same way.
    Context::registerAlloc(ZV_RECORDLIST_TYPE, &MachineRecordList::allocList);
    Context::registerAlloc(ZV_RUNPOLICY_TYPE, &ZvRunpolicy::allocContext);
    Context::registerAlloc(ZV_RUNCLASS_TYPE, &ZvRunclass::allocContext);
    Context::registerAlloc(ZV_ADAPTER_TYPE, &ZvAdapter::allocContext);
    // The switch adapter has its own id beside the plain adapter's, so the id alone decides which
    // of the two classes is made.
    Context::registerAlloc(ZV_SWITCHADAPTER_TYPE, &ZvSwitchAdapter::allocContext);
    Context::registerAlloc(ZV_WINDOWIDS_TYPE, &ZvWindowIds::allocContext);
    Context::registerAlloc(ZV_ADAPTERUSAGE_TYPE, &ZvAdapterUsage::allocContext);
    Context::registerAlloc(ZV_RESOURCE_TYPE, &ZvResource::allocContext);
    Context::registerAlloc(ZV_RESOURCEREQ_TYPE, &ZvResourceReq::allocContext);
    // No header above is named after CpuUsage; its declaration comes in through one of the others.
    // The same holds for McmReq and GangSchedulingMatrixCancellation below, so dropping an include
    // that seems unneeded can break these lines.
    Context::registerAlloc(ZV_CPUUSAGE_TYPE, &CpuUsage::allocContext);
    Context::registerAlloc(ZV_RSETREQ_TYPE, &RSetReq::allocContext);
    Context::registerAlloc(ZV_MCMREQ_TYPE, &McmReq::allocContext);
    Context::registerAlloc(ZV_GANG_MATRIX_TYPE, &GangSchedulingMatrix::allocContext);
    Context::registerAlloc(ZV_NODESCHEDULE_TYPE, &NodeSchedule::allocContext);
    Context::registerAlloc(ZV_GANGCANCEL_TYPE, &GangSchedulingMatrixCancellation::allocContext);
    Context::registerAlloc(ZV_HIERCOMM_TYPE, &HierarchicalCommunique::allocContext);
    // Requests, answers, performance and checkpoint records.
    Context::registerAlloc(ZV_REMOTECMDPARMS_TYPE, make<RemoteCmdParms>);
    // From here on the classes use make<T> again. It needs the full class definition and a T whose
    // pointer converts to a Context pointer, which is why each class's header is included rather
    // than a forward declaration.
    Context::registerAlloc(ZV_CMDPARMS_TYPE, make<CmdParms>);
    Context::registerAlloc(ZV_QUERYPARMS_TYPE, make<QueryParms>);
    Context::registerAlloc(ZV_CANCELPARMS_TYPE, make<ZvCancelParms>);
    Context::registerAlloc(ZV_HOLDPARMS_TYPE, make<ZvHoldParms>);
    Context::registerAlloc(ZV_PRIOPARMS_TYPE, make<ZvPrioParms>);
    Context::registerAlloc(ZV_FAVORJOBPARMS_TYPE, make<ZvFavorjobParms>);
    Context::registerAlloc(ZV_FAVORUSERPARMS_TYPE, make<ZvFavoruserParms>);
    Context::registerAlloc(ZV_PREEMPTPARMS_TYPE, make<ZvPreemptParms>);
    Context::registerAlloc(ZV_MOVEJOBPARMS_TYPE, make<ZvMoveJobParms>);
    Context::registerAlloc(ZV_MODIFYPARMS_TYPE, make<ZvModifyParms>);
    Context::registerAlloc(ZV_STARTPARMS_TYPE, make<StartParms>);
    Context::registerAlloc(ZV_BINDPARMS_TYPE, make<ZvBindParms>);
    Context::registerAlloc(ZV_MAKERESPARMS_TYPE, make<ZvMakeReservationParms>);
    Context::registerAlloc(ZV_CHANGERESPARMS_TYPE, make<ZvChangeReservationParms>);
    Context::registerAlloc(ZV_REMOVERESPARMS_TYPE, make<ZvRemoveReservationParms>);
    Context::registerAlloc(ZV_CTLPARMS_TYPE, make<CtlParms>);
    Context::registerAlloc(ZV_PURGEPARMS_TYPE, make<PurgeParms>);
    Context::registerAlloc(ZV_CKPTPARMS_TYPE, make<CkptParms>);
    Context::registerAlloc(ZV_CKPTUPDATE_TYPE, make<CkptUpdateData>);
    // ReturnData is registered in its own right next to the more specific answers. Each of those
    // has a separate id and line, so an answer class added later is not covered by this entry.
    Context::registerAlloc(ZV_RETURNDATA_TYPE, make<ReturnData>);
    Context::registerAlloc(ZV_CKPTRETURNDATA_TYPE, make<CkptReturnData>);
    Context::registerAlloc(ZV_MODIFYRETURNDATA_TYPE, make<ModifyReturnData>);
    Context::registerAlloc(ZV_QJOBRETURNDATA_TYPE, make<QJobReturnData>);
    Context::registerAlloc(ZV_QMACHINERETURNDATA_TYPE, make<QmachineReturnData>);
    Context::registerAlloc(ZV_QCLUSTERRETURNDATA_TYPE, make<QclusterReturnData>);
    Context::registerAlloc(ZV_QMCLUSTERRETURNDATA_TYPE, make<QMclusterReturnData>);
    Context::registerAlloc(ZV_QCLASSRETURNDATA_TYPE, make<QclassReturnData>);
    // The general performance record and the two for schedd and startd are likewise three ids with
    // three classes.
    Context::registerAlloc(ZV_PERFDATA_TYPE, make<PerfData>);
    Context::registerAlloc(ZV_SCHEDDPERFDATA_TYPE, make<ScheddPerfData>);
    Context::registerAlloc(ZV_STARTDPERFDATA_TYPE, make<StartdPerfData>);
    // The cluster record's consumable resources are the model's.
    ClusterResourceOps::make = &ClusterResources::make;
}

// Before main: a program's own registerAlloc calls come later and win.
const bool registered = (registerAll(), true);
}  // namespace
