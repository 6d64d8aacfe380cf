// main() for a window test: the program's own application object, so that
// failures escaping a command reach its error box as they do in the program,
// and config and runtime folders of the test's own, made before Qt looks for
// them, so that nothing Qt or the program might store reaches the user's.
#pragma once

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "Application.h"
#include "version.h"

class PrivateUserFolders {
public:
    PrivateUserFolders()
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));  // made 0700, as Qt wants
    }
    bool valid() const { return config_.isValid() && runtime_.isValid(); }

private:
    QTemporaryDir config_;
    QTemporaryDir runtime_;
};

#define QUOVIST_TEST_MAIN(TestClass)                                       \
    int main(int argc, char** argv)                                        \
    {                                                                      \
        PrivateUserFolders folders;                                        \
        if (!folders.valid())                                              \
            return 1;                                                      \
        QuovistApplication application(argc, argv);                        \
        application.setTitle(QString::fromUtf8(quovist::kProgramTitle));  \
        TestClass test;                                                    \
        return QTest::qExec(&test, argc, argv);                            \
    }
