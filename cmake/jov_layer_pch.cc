// The standard headers that most files of the library layers read, compiled
// once per build into the layers' precompiled header (jov_layer in
// cmake/jov.cmake). Only standard headers: a file of the tree still includes
// what it uses, and an installed header compiles without this one.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>
