// The start of an upload, shared by the main window and tavroctl: the host describes the job by
// value, and this decides whether its PC target may be written before any field of the context
// is touched.
#pragma once

#include <functional>
#include <string>

#include "app/device/command_checks.h"
#include "app/device/job_state.h"
#include "app/device/outcome.h"
#include "app/device/transfer_context.h"

namespace device {

enum class UploadTarget {
    free,      // nothing there: written
    existing,  // a regular file: replaced only after the user agreed
    refused,   // anything else, or unreadable: never written
};
UploadTarget judgeUploadTarget(const std::string& path);

// Asked when the target exists, with its file name; true to replace it.
using ConfirmTargetReplace = std::function<bool(const std::string& fileName)>;
// The main window's question: "Replace The Existing File %s?" with OK and Cancel.
bool askToReplaceTarget(const std::string& fileName);

// Runs the upload that inputs describe (deviceFile, pcFilePath, uploadItem, convert, the
// medium): a target that is not a file shows "Cann't Access This File %s!"; an existing one is
// replaced only when confirm agrees. The inputs go into the context for the job runner, whose
// proceed is 1 only when the job ran. The job's outcome, or the refusal.
Outcome startUpload(TransferContext& context, JobInputs inputs, const RunJob& runJob,
                    const ConfirmTargetReplace& confirm = askToReplaceTarget);

}  // namespace device
