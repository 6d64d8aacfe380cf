// main() for a window test: the program's own application object, so that
// failures escaping a command reach its error box as they do in the program.
#pragma once

#include <QTest>

#include "Application.h"
#include "version.h"

#define QUOVIST_TEST_MAIN(TestClass)                                       \
    int main(int argc, char** argv)                                        \
    {                                                                      \
        QuovistApplication application(argc, argv);                        \
        application.setTitle(QString::fromUtf8(quovist::kProgramTitle));  \
        TestClass test;                                                    \
        return QTest::qExec(&test, argc, argv);                            \
    }
