/*
 * Holds the one out-of-line definition of ZvStream's defaulted virtual destructor.
 */
#include "stream/ZvStream.h"

ZvStream::~ZvStream() = default;
