#pragma once
#include <memory>
#include <vector>

#include "lib.hpp"
#include "manifest.hpp"

namespace kestrova {

// The window shell: the one place that knows the desktop toolkit.
class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop; answers the exit code.
  virtual int run() = 0;
};

// Runs the single-instance guard (a second start hands over and exits 0 here), then makes
// the window. Throws std::runtime_error when the shell cannot be built.
std::unique_ptr<Shell> build_shell(int& argc, char** argv, std::vector<ServiceRegistration> services,
                                   AppContext context);

// True in the program variant that tests drive (local market-data origins, a control line).
bool test_build();

}  // namespace kestrova
