// Code that uses the controls its layout has, as they are: compiles.
#include "platform/gui/form.h"
#include "ui_TMISSINGCONTROLFORM.h"

class TMissingControlForm : public TForm, public Ui::TMissingControlForm {
public:
    explicit TMissingControlForm(TComponent* Owner) : TForm(Owner) {}
    void MakeDefault() { Button1->setDefault(true); }
};
