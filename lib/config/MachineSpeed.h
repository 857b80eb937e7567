// This machine's CPU speed, the machine keyword "speed" (1.0 when unset): the daemons report it
// and scale CPU times and limits by it.
#ifndef ZV_CONFIG_MACHINESPEED_H
#define ZV_CONFIG_MACHINESPEED_H

// The configured speed of this machine; 1.0 without a configuration, or for a value that is not a
// positive finite number (logged).
double getMachineSpeed();

// The speed as the factor CPU times are multiplied by.
float getMachineFactor();

#endif
