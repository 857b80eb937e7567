// The exit status of a daemon that ends to take up a setting it reads only at its start (the
// scheduler type the central manager now runs): its master starts it again at once, without
// mourning it or charging its restart budget.
#ifndef ZV_FWORK_RESTARTSTATUS_H
#define ZV_FWORK_RESTARTSTATUS_H

constexpr int ZV_EXIT_RESTART_FOR_CONFIG = 75;

#endif
