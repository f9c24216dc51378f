// Code that uses a control its layout lacks.
#include "platform/gui/form.h"
#include "ui_TMISSINGCONTROLFORM.h"

class TMissingControlForm : public TForm, public Ui::TMissingControlForm {
public:
    explicit TMissingControlForm(TComponent* Owner) : TForm(Owner) {}
    void Disable() { Button2->setEnabled(false); }
};
