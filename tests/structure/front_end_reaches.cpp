// A front-end source that includes one header, named by the build: the
// workflow's and the common records' build, the engine's floors must not.
#include FRONT_END_INCLUDE
