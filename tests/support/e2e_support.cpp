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

bool enter_until(PtyScreen &term, const std::string &text, int presses, const std::function<void()> &seen) {
    for (int i = 0; i < presses && term.running() && !term.contains(text); ++i) {
        std::string before = term.screen_text();
        term.send("\r");
        term.wait_until([&] { return !term.running() || term.screen_text() != before; });
        if (seen)
            seen();
    }
    return term.wait_for_text(text);
}
