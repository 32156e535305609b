#pragma once

class QCoreApplication;

namespace qm {

// Qt's own texts (standard buttons, the text fields' context menu) in the UI's language, Japanese,
// whatever the session's locale: the rest of the UI speaks Japanese always.
class QtTranslations {
public:
    // Returns false when Qt's Japanese catalogue is not installed; Qt then speaks English.
    static bool install(QCoreApplication* app);
};

} // namespace qm
