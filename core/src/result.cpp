#include "quillvane/core/result.hpp"
