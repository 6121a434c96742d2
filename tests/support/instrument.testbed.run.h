// One black-box run of the instrument test bed (tests/tools/
// quorvel-instrument-testbed) from a test: feed files written into a private
// folder, the arguments, extra environment, and what it printed.
#pragma once

#include "program.run.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>

namespace QELTQuorvel::test {

inline const QString kInstrumentTestbed = QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/quorvel-instrument-testbed");

struct InstrumentTestbedRun {
    int exitCode = -1;
    QString output;  // standard output, then standard error
};

// files: option name ("readings", "temperatures", "settings") to contents,
// each written to `dir` and passed as --<option> <file>. The run works in
// `dir` (recordings land there, apart from other tests') and its speech
// folder is its own, so no run reaches the sound card.
inline InstrumentTestbedRun runInstrumentTestbed(const QTemporaryDir& dir, const QString& instrument,
                                                 const std::map<QString, QByteArray>& files,
                                                 const QStringList& extraArguments = {},
                                                 const std::map<QString, QString>& environment = {}) {
    QStringList arguments{"--instrument", instrument};
    for (const auto& [option, contents] : files) {
        QFile file(dir.filePath(instrument + "." + option + ".txt"));
        if (file.open(QIODevice::WriteOnly)) file.write(contents);
        arguments << "--" + option << file.fileName();
    }
    arguments << extraArguments;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QELT_SPEECH_DIR", dir.path());
    for (const auto& [key, value] : environment) env.insert(key, value);
    ProgramRun run;
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(dir.path());
    InstrumentTestbedRun result;
    if (!run.start(kInstrumentTestbed, arguments)) {
        result.output = run.error();
        return result;
    }
    if (!run.waitForFinished(60000)) {
        result.output = "the test bed did not finish";
        return result;
    }
    result.exitCode = run.exitCode();
    result.output = QString::fromUtf8(run.readAllStandardOutput()) + QString::fromUtf8(run.readAllStandardError());
    return result;
}

}  // namespace QELTQuorvel::test
