#pragma once
// An export dialog of the format `Dialog` whose writer hands each of its
// reports, with the answer the export's own callback gave, to `reported` on
// the writing thread before the answer goes back to the writer. For tests and
// benchmarks that follow or hold the write step by step.
#include <functional>
#include <utility>

#include "app/export/ExportDialog.h"

namespace VelloraTest {

template <typename Dialog>
class ReportingExport : public Dialog {
public:
    template <typename... Arguments>
    explicit ReportingExport(Arguments&&... arguments)
        : Dialog(std::forward<Arguments>(arguments)...)
    {
    }

    std::function<void(int percent, bool answer)> reported = [](int, bool) {};

protected:
    ExportWriter writer() override
    {
        auto* self = this;
        return [self, inner = Dialog::writer()](const Vellora::Image& image, bool (*progress)(int, void*),
                                                void* context) {
            self->m_progress = progress;
            self->m_context = context;
            return inner(image, &ReportingExport::report, self);
        };
    }

private:
    static bool report(int percent, void* context)
    {
        auto* self = static_cast<ReportingExport*>(context);
        const bool answer = self->m_progress(percent, self->m_context);
        self->reported(percent, answer);
        return answer;
    }

    bool (*m_progress)(int, void*) = nullptr;
    void* m_context = nullptr;
};

} // namespace VelloraTest
