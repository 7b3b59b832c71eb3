#include "support/e2e_support.h"

#include <gtest/gtest.h>

void start_script(PtyScreen &term, const TempDir &dir, const std::string &script,
                  const std::vector<std::string> &args,
                  const std::vector<std::pair<std::string, std::string>> &env,
                  const std::vector<std::string> &unset) {
    dir.write("install.dat", script);
    std::vector<std::string> argv{INSTALL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("install.dat");
    auto full_env = env;
    full_env.push_back({"INSTALL_DRIVE_C", dir.path});
    ASSERT_TRUE(term.start(argv, full_env, dir.path, unset));
}
