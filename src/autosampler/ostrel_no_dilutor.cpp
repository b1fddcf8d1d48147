#include "autosampler/ostrel_no_dilutor.h"
