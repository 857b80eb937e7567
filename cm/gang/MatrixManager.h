// The register of the time-slice matrices handed to the execute nodes and not yet superseded, and
// the table of machine names by machine index that gives each matrix the set of nodes it covers.
// Newer means a higher order key (of equal keys, added later). A matrix leaves once newer committed
// matrices cover all its nodes, committed or not, or once newer ones of its commit time do.
#ifndef ZV_CM_GANG_MATRIXMANAGER_H
#define ZV_CM_GANG_MATRIXMANAGER_H

#include <list>
#include <shared_mutex>
#include <string>
#include <vector>

#include "util/BitArray.h"

class GangSchedulingMatrix;
class NodeSchedule;
class cmMachine;

class MatrixManager {
public:
    MatrixManager() = default;
    ~MatrixManager();
    MatrixManager(const MatrixManager &) = delete;
    MatrixManager &operator=(const MatrixManager &) = delete;

    // The machine's name at its index (no lock: the configuration step runs alone).
    void registerMachine(int index, cmMachine &m);
    // Registers a matrix being sent (a reference is taken); none is ignored.
    void addMatrix(GangSchedulingMatrix *m);
    // Drops the matrices newer ones supersede on all their nodes.
    void processList();
    // Takes the matrix of that identifier with the highest key out; the caller gets the register's reference.
    GangSchedulingMatrix *remove(int id);
    // The node's row in the newest registered matrix that has one, with a reference for the caller.
    NodeSchedule *getExpandedNodeSchedule(const std::string &node);
    // Matrices, newest first, each with a reference for the caller.
    std::vector<GangSchedulingMatrix *> matrices();
    const std::vector<std::string> &nodeNames() const { return names_; }
    size_t size();

private:
    struct Entry {
        GangSchedulingMatrix *matrix;
        BitVector nodes;
    };
    std::shared_mutex lock_;  // "Matrix Manager List"
    std::list<Entry> managed_;
    std::vector<std::string> names_;
};

#endif
