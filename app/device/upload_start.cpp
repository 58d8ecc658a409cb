/*
 * Judges an upload's PC target and, only when that target may be written, copies the job's inputs
 * into the context and runs the job. judgeUploadTarget sorts the path into free, existing or
 * refused. startUpload acts on that verdict, asking confirm before an existing file is replaced.
 * It then fills the context and returns the outcome that the runner left in jobOutcome.
 */
#include "app/device/upload_start.h"

#include <filesystem>
#include <system_error>

#include "app/device/message_boxes.h"
#include "app/device/message_texts.h"

namespace device {

namespace fs = std::filesystem;

UploadTarget judgeUploadTarget(const std::string& path) {
    std::error_code error;
    // symlink_status looks at the link itself; a not_found error only means the path is free, and
    // any other error refuses the target.
    const fs::file_status link = fs::symlink_status(path, error);
    if (error && link.type() != fs::file_type::not_found)
        return UploadTarget::refused;
    if (!fs::exists(link))
        return UploadTarget::free;
    // A symbolic link counts as what it names; its target is replaced, never the link.
    return fs::is_regular_file(path, error) ? UploadTarget::existing : UploadTarget::refused;
}

bool askToReplaceTarget(const std::string& fileName) {
    return showApplicationBox(formatText(text::kReplaceExisting, fileName), MB_OKCANCEL) == IDOK;
}

Outcome startUpload(TransferContext& context, JobInputs inputs, const RunJob& runJob,
                    const ConfirmTargetReplace& confirm) {
    const std::string name = fs::path(inputs.pcFilePath).filename().string();
    // Both flags are cleared first, so a refused or declined upload leaves proceed at 0 and no
    // earlier consent behind.
    context.proceed = 0;
    context.replaceConfirmed = 0;
    switch (judgeUploadTarget(inputs.pcFilePath)) {
        case UploadTarget::refused:
            return presented(failure(OutcomeCode::pcFileFailed,
                                     formatText(text::kCannotAccess, name), BoxKind::application));
        case UploadTarget::existing:
            if (!confirm(name))
                return failure(OutcomeCode::exists);
            context.replaceConfirmed = 1;
            break;
        case UploadTarget::free:
            break;
    }
    context.proceed = 1;
    context.currentDeviceFile = inputs.deviceFile;
    context.pcFilePath = inputs.pcFilePath;
    context.convertOnTransfer = inputs.convert ? 1 : 0;
    context.decodedWavTarget = inputs.decodedWavTarget;
    context.uploadItem = inputs.uploadItem;
    context.mediumCode = inputs.mediumCode;
    context.jobMedium = inputs.jobMedium;
    context.jobKind = JobKind::upload;
    context.jobRunning = 1;
    // The outcome is read from the context as soon as runJob returns, so the runner must have
    // stored it in jobOutcome by then.
    runJob();
    return context.jobOutcome;
}

}  // namespace device
