// The fuzz entries built with the normal compiler, for the corpus replay.
#include "fuzz/FuzzEntries.cpp"
