// The appliance forms of the Connections section, one card each: Fire TV,
// WiZ lights and LG ThinQ and the Tapo account through the camera helper,
// Amazon Alexa through the voice bridge.
import type { Store } from '../../state/store';
import { AlexaForm } from './alexa';
import { FireTvForm } from './firetv';
import { LgForm } from './lg';
import { TapoForm } from './tapo';
import { WizForm } from './wiz';

export function ApplianceForms({ store }: { store: Store }) {
  return (
    <section class="panel appliances" aria-labelledby="appliance-forms-title">
      <h2 id="appliance-forms-title" class="panel-title">
        Appliances
      </h2>
      <div class="card-grid">
        <FireTvForm store={store} />
        <WizForm store={store} />
        <LgForm store={store} />
        <TapoForm store={store} />
        <AlexaForm store={store} />
      </div>
    </section>
  );
}
