// Signal synthesis and random utilities. (stub: being written)
#include "signalutils.h"
