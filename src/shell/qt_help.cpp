/*
 * Holds the French help pages as HTML constants and shows them in a modal dialog. Each show_help
 * function passes one page and its window title to run_page, which decodes both from UTF-8, builds
 * a HelpDialog and blocks until it is closed. The dialog puts a shared style block in front of the
 * page, so the pages carry structure only and take their colours from the palette.
 * make_help_button supplies the matching round button but leaves it unconnected: the window that
 * hosts it chooses which page its click opens.
 */
#include "shell/qt_help.h"
#include "shell/qt_screen_fit.h"

#include "link/app_constants.h"
#include "shell/palette_text.h"
#include "shell/qt_styles.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

// The keyword extern gives the array external linkage, which a const at namespace scope would
// otherwise lack, so other sources can refer to it. In the raw string, quotes and backslashes need
// no escape and the text runs to the closing delimiter; a literal < or & in the prose must still
// be written as an HTML entity. The four levels follow the order of AccessLevel, and the rule that
// each includes the one before is what access_allows does: level 2 passes a need of 1 because 2 >=
// 1. A new or moved level must be changed here too.
extern const char HELP_HOME[] = R"HTML(
<h2>Accueil — ORVELA3 BenchKit</h2>
<p>L'écran d'accueil est la fenêtre de départ du BenchKit : on y choisit son niveau d'accès,
puis on ouvre les outils de configuration et de dépannage des contrôleurs ORVELA3.
Il reste ouvert pendant toute la session ; le fermer quitte le programme.</p>

<h3>Connexion au contrôleur</h3>
<ol>
<li>Choisissez votre niveau dans <b>Niveau d'accès</b>, saisissez son mot de passe
(aucun pour <b>Utilisateur</b>) puis cliquez sur <b>🔐 Se connecter</b>.</li>
<li>Cliquez sur <b>🖥️ Se connecter à un ORVELA3</b> : la <i>fenêtre de configuration</i>
s'ouvre sur son formulaire de connexion.</li>
<li>Choisissez le <b>Mode de connexion</b> :
<ul>
<li><b>TCP / IP</b> : l'adresse IP du contrôleur, sur le port 5000. La liste propose les
dix dernières adresses connectées avec succès. Si une autre instance du BenchKit semble déjà
connectée à ce contrôleur, la question <b>Session déjà active</b> permet de forcer la connexion.</li>
<li><b>RS485</b> : le port série du câble ; le bouton <b>🔄</b> relit la liste des ports.</li>
<li><b>Bluetooth</b> (proposé seulement si le PC dispose du Bluetooth LE) :
<b>Rechercher des contrôleurs</b> liste les contrôleurs ORVELA3 à proximité,
du signal le plus fort au plus faible.</li>
</ul></li>
<li>Cliquez sur <b>🔐 Se connecter</b> : la fenêtre lit le contrôleur, puis affiche ses onglets.</li>
</ol>
<p>Plusieurs fenêtres de configuration peuvent être ouvertes en même temps, une par contrôleur.</p>

<h3>Niveaux d'accès</h3>
<p>Le BenchKit connaît quatre niveaux d'accès ; les trois derniers sont protégés par un mot de passe.
Chaque niveau reprend les droits du précédent :</p>
<ul>
<li><b>Utilisateur</b> (sans mot de passe) : onglets <b>ACCUEIL</b> et <b>GRAPHIQUE</b> de la
fenêtre de configuration, outil <b>🛠️  Dépannage</b>.</li>
<li><b>Technicien</b> : onglets consignes, programme horaire, calendrier, évènements et
entrées/sorties ; synchronisation de l'horloge et redémarrage du contrôleur ou du module BLE.</li>
<li><b>Installateur</b> : onglets paramètres, communication et info ; import et export de
configuration, description du contrôleur, mise à jour du logiciel par packages
<b>.orvela3pkg</b> ; <b>🌐  Explorateur réseau</b>.</li>
<li><b>Administrateur</b> : en plus, les images firmware brutes <b>.bin</b> dans les mises à jour,
la gestion des mots de passe et la gestion des paquets de MaJ (menu <b>Aide</b>,
<b>📦 Gestion des paquets de MaJ (admin)…</b>, Ctrl+Shift+P).</li>
</ul>
<p>Le menu <b>Niveau d'accès</b> propose :</p>
<ul>
<li><b>🔄 Changer de niveau d'accès</b> (Ctrl+L) : retour au choix du niveau ; les fenêtres déjà
ouvertes gardent le niveau avec lequel elles ont été ouvertes ;</li>
<li><b>✏️ Modifier le mot de passe…</b> (à partir de Technicien) : change le mot de passe du
niveau en cours ;</li>
<li><b>📋 Gérer les mots de passe (admin)…</b> (Administrateur) : change les mots de passe des
niveaux Technicien, Installateur et Administrateur ; le bouton <b>↩️</b> remet le mot de passe
d'origine.</li>
</ul>

<h3>Autres fonctions</h3>
<ul>
<li><b>🌐  Explorateur réseau</b> (Installateur et Administrateur) : trouve tous les contrôleurs
ORVELA3 d'une plage d'adresses du réseau local, affiche leur architecture BACnet et donne accès
à la configuration en masse et à la mise à jour du logiciel par lot.</li>
<li><b>🛠️  Dépannage</b> (tous niveaux) : diagnostic réseau d'une adresse IP par Ethernet
(ping, ARP, ports TCP 5000 et 5001, état du contrôleur), actions de réparation proposées selon
le résultat, et liste des contrôleurs détectés sur le réseau local.</li>
</ul>
<p>L'explorateur et le dépannage ne s'ouvrent que lorsqu'aucune fenêtre de configuration n'est
ouverte. La touche F1 affiche cette aide.</p>
)HTML";

// The limits, steps and counts in this page are typed text; nothing here derives them from a
// parameter table. If the range of P01 stops being 6 to 37.5, or the maximum of 10 transitions or
// 50 exceptions changes, the page must be edited by hand. The same goes for button and menu
// labels, which are quoted with their emoji so the reader can find them on screen. The hr tag
// separates the tabs from the menus and is drawn by the hr rule of _help_page_style.
extern const char HELP_CONTROL[] = R"HTML(
<h2>Fenêtre de configuration — ORVELA3</h2>
<p>Cette fenêtre est le centre de contrôle du contrôleur connecté. Elle est organisée en onglets ;
les onglets et les commandes des menus visibles dépendent du niveau d'accès. La barre d'état
indique la liaison, le niveau d'accès et la version. F5 actualise l'onglet affiché, Ctrl+S
enregistre en flash, Ctrl+L déconnecte.</p>

<h3>Onglet Accueil (Dashboard)</h3>
<p>Vue d'ensemble en temps réel, à tous les niveaux : températures (ambiante, reprise, soufflage,
change-over, CO₂), consigne et décalage, régime et état de la régulation, demande PI, alarmes,
ventilation, et commandes des sorties (vannes, batterie électrique, volet d'air) sous forme de
jauges circulaires. Les boutons du terminal d'ambiance virtuel (consigne + et −, présence,
ventilation auto et trois vitesses, marche/arrêt) agissent comme sur le terminal.</p>

<h3>Onglet Consignes</h3>
<p>À partir du niveau Technicien : les sept consignes de température P01 à P07, réglables par pas
de 0.5 °C dans ces limites :</p>
<ul>
<li>P01 consigne confort chauffage : 6 à 37.5 °C ;</li>
<li>P02 consigne confort refroidissement : 8 à 39.5 °C ;</li>
<li>P03 consigne économie chauffage : 5.5 à 37 °C ;</li>
<li>P04 consigne économie refroidissement : 8.5 à 40 °C ;</li>
<li>P05 consigne hors-gel : 5 à 39 °C ;</li>
<li>P06 consigne pré-confort chauffage : 6 à 37 °C ;</li>
<li>P07 consigne pré-confort refroidissement : 8.5 à 39.5 °C.</li>
</ul>
<p>Cliquez sur une ligne pour la modifier : la valeur est envoyée au contrôleur dès
<b>✅ Valider</b>, dans sa mémoire de travail. Elle ne devient permanente qu'avec
<b>💾 Enregistrer</b> (bandeau « Modifications non sauvegardées » en attendant).
Le BenchKit ne vérifie pas les écarts entre consignes indiqués dans l'infobulle.</p>

<h3>Onglet Paramètres</h3>
<p>À partir du niveau Installateur : toute la configuration, soit 85 paramètres numérotés de
P01 à P120 (la numérotation a des trous), en 13 groupes fonctionnels (consignes, terminal
utilisateur, sondes, entrées numériques, ventilation, volet d'air, UT, batterie électrique,
vannes, régulation, communication, autre). Chaque ligne montre la valeur et son unité ;
l'infobulle et la fenêtre d'édition rappellent la plage. La fenêtre d'édition applique les
limites minimale et maximale et le pas du paramètre ; les paramètres à choix se règlent dans
une liste, les adresses IP sous la forme A.B.C.D.</p>
<ul>
<li>La recherche filtre sur le code et le nom du paramètre.</li>
<li><b>↶ Annuler</b> (Ctrl+Z) revient sur les dix dernières écritures.</li>
<li><b>⚠️ Valeurs usine</b> restaure, après confirmation, les valeurs usine du contrôleur.</li>
<li>Certains paramètres (P42, P71, P90, P100, P110 à P117) ne s'appliquent qu'après un
redémarrage du contrôleur.</li>
</ul>
<p><b>Important :</b> une modification est écrite dans la mémoire de travail du contrôleur ;
seul <b>💾 Enregistrer</b> (ou Ctrl+S) la rend permanente en l'enregistrant en flash.</p>

<h3>Onglet Programme horaire</h3>
<p>À partir du niveau Technicien : le programme hebdomadaire sur une grille de 7 jours × 24 heures,
colorée par régime : <b>Confort</b>, <b>Eco</b> et <b>Hors-gel</b>. Le programme compte au plus
10 transitions ; chacune fait passer au régime choisi à une heure donnée, les jours cochés, et ce
régime dure jusqu'à la transition suivante (sans transition, toute la semaine est en Confort).
Un clic sur une cellule ajoute ou modifie une transition ; <b>📋 Copier jour…</b> recopie un jour
sur d'autres, <b>🗑️ Effacer tout</b> vide le programme. Chaque changement est écrit aussitôt dans
le contrôleur ; <b>💾 Enregistrer</b> le rend permanent.</p>

<h3>Onglet Calendrier</h3>
<p>À partir du niveau Technicien : les exceptions au programme hebdomadaire (vacances,
fermetures…). Chacune couvre une plage de dates et impose un régime (<b>Hors-gel</b>, <b>Eco</b>,
<b>Confort</b>) ou le <b>Prog. horaire</b> ; elle est prioritaire sur le programme hebdomadaire et
peut se répéter chaque année. Vues semaine, mois et année ; clic gauche sur un jour pour créer ou
modifier, clic droit pour effacer les exceptions qui commencent ce jour-là. Au plus 50 exceptions ;
<b>💾 Enregistrer</b> rend les changements permanents.</p>

<h3>Onglet Evénements</h3>
<p>À partir du niveau Technicien : le journal des évènements et alarmes du contrôleur, du plus
récent au plus ancien. <b>🔄🔄 Lire tous</b> lit tout le journal, <b>🔄 Lire nouveaux</b> seulement
les nouveaux évènements, <b>🗑️ Effacer</b> vide le journal du contrôleur. Les cases de filtre
masquent des types (Information, Warning, Error…) ; <b>⬇️ Export CSV</b> enregistre tous les
évènements lus, quels que soient les filtres.</p>

<h3>Onglet Entrées/Sorties</h3>
<p>À partir du niveau Technicien : les entrées et sorties physiques en direct.</p>
<ul>
<li><b>AI</b>, entrées analogiques : sondes de soufflage (ou CO₂), de reprise, de change-over ;</li>
<li><b>DI</b>, entrées numériques : contact porte, contact fenêtre, défaut pompe/moteur/condensation,
synthèse défauts ;</li>
<li><b>DO</b>, sorties numériques : batterie électrique, ventilateur petite, moyenne et grande vitesse,
vannes 1 et 2 TOR/PWM ;</li>
<li><b>AO</b>, sorties 0-10 V : vanne 1, vanne 2, ventilateur, volet d'air.</li>
</ul>
<p>Forcer une sortie (interrupteur d'une DO, curseur d'une AO) fait sortir le contrôleur de la
régulation ; une confirmation est demandée si la régulation tourne. Elle ne reprend que lorsque
vous la remettez en marche, après remise à 0 V des sorties analogiques.</p>

<h3>Onglet Communication</h3>
<p>À partir du niveau Installateur : état de l'interface Bluetooth (état, client, adresse MAC BLE)
et bouton <b>🔄 Redémarrer BLE</b> ; interface Ethernet (adresse IP courante, masque, passerelle,
adresse MAC) ; paramétrage BACnet (mode maître ou esclave, ID du contrôleur, régulateur maître).
Ces réglages se modifient dans l'onglet Paramètres, groupe « Réglage communication » (P110 à P119).</p>

<h3>Onglet Info</h3>
<p>À partir du niveau Installateur : numéro de série, description, température système, durée de
fonctionnement, date et heure du contrôleur ; versions des firmwares régulation et BLE, sommes de
contrôle, versions des bootloaders et date de la dernière mise à jour firmware. Un bouton
redémarre le contrôleur.</p>

<hr>

<h3>Menu Fichier</h3>
<ul>
<li><b>📥 Importer une configuration…</b> (Installateur) : choisissez les parties (paramètres,
programme horaire, calendrier) puis un fichier texte de configuration (« Fichiers texte (*.txt) »).
Le BenchKit lit le contrôleur et montre les différences ; cochez ce qu'il faut importer et
choisissez, pour le programme horaire et le calendrier, <b>Remplacer</b> ou <b>Fusionner</b>.
Les éléments cochés sont écrits puis enregistrés en flash. Un fichier d'un format plus récent
que celui du BenchKit est refusé.</li>
<li><b>📤 Exporter une configuration…</b> (Installateur) : choisissez les parties, puis le fichier
(« orvela3_config.txt » par défaut). L'export reprend les valeurs que la fenêtre a lues, sans
interroger le contrôleur.</li>
<li><b>🔌 Déconnecter</b> ferme la liaison et revient au formulaire de connexion ;
<b>❌ Quitter</b> ferme la fenêtre.</li>
</ul>

<h3>Menu Device</h3>
<p>Le menu s'appelle <b>Appareil</b> :</p>
<ul>
<li><b>✏️ Modifier description…</b> (Installateur) : le nom du contrôleur, de 5 à 22 caractères ;
aussi par un clic sur la description dans l'en-tête ;</li>
<li><b>🕒 Synchroniser date / heure</b> (Technicien) : règle l'horloge du contrôleur sur celle du PC ;</li>
<li><b>🌐 Mise à jour du logiciel</b> (Installateur) : ouvre la mise à jour firmware par Ethernet ;
il faut être connecté en TCP et que le contrôleur ait une adresse IP fixe (P110 sur « Statique ») ;</li>
<li><b>🔄 Redémarrer le contrôleur</b> (Technicien) : après confirmation ; la fenêtre se déconnecte
ensuite ;</li>
<li><b>🔄 Redémarrer le BLE</b> (Technicien) : redémarre le module Bluetooth sans couper la liaison.</li>
</ul>

<h3>Menu Vues</h3>
<p>Il n'y a pas de fenêtre de courbes séparée : les courbes de température en direct sont dans
l'onglet <b>GRAPHIQUE</b>, visible à tous les niveaux. Cochez les variables (températures et CO₂,
régulation, sorties 0-10 V, sorties numériques) et choisissez la durée affichée (5 min à 12 h).
La souris zoome et déplace la vue ; <b>↺ Reset vue</b> revient au défilement automatique.
Un double clic pose une annotation ; <b>📁 Exporter CSV</b> enregistre l'historique des
variables cochées.</p>
)HTML";

// Several facts here are also told in other pages and have to change together: the 160 Ko and 120
// Ko limits for raw images and port 5001 are in HELP_FIRMWARE_TCP, the default export file name is
// in HELP_CONTROL, and so is the restart that P117 needs before it applies. The section numbers
// are part of the h3 text, so inserting a section means renumbering those that follow. Double
// spaces inside labels are collapsed to one by the HTML display.
extern const char HELP_NETWORK_CONFIG[] = R"HTML(
<h2>Configuration réseau — ORVELA3</h2>
<p>L'<i>explorateur réseau</i> (niveaux Installateur et Administrateur) réunit quatre fonctions :
le scan IP des contrôleurs du réseau local, la topologie BACnet, l'outil de configuration en masse
et la mise à jour firmware par lot.</p>

<h3>1. Découverte (Scan)</h3>
<p>Saisissez l'<b>IP de départ</b> et le <b>Masque de sous-réseau</b> (masque pointé comme
255.255.255.0, ou longueur de préfixe comme 24) ; ils sont pré-remplis d'après l'adresse du PC.
<b>🔍  Rechercher</b> interroge chaque adresse de la plage sur le port 5000 ;
<b>⏹  Arrêter</b> interrompt la recherche. <b>🔄  Actualiser</b> relit seulement les contrôleurs
déjà listés ; <b>🗑  Vider la liste</b> efface la liste.</p>
<p>Pour chaque contrôleur trouvé : description, IP, numéro de série, ID BACnet (DOI, P117),
ID BACnet du régulateur maître (P118), adresses MAC Ethernet et BLE, versions des firmwares
régulation et BLE, date de la dernière mise à jour. Une version plus ancienne que la plus récente
du réseau est marquée ⚠ sur fond jaune.</p>
<p>La recherche et l'actualisation sont refusées tant qu'une fenêtre de configuration est ouverte.</p>

<h3>2. Affichage — Liste / Architecture réseau</h3>
<p><b>🗺  Architecture réseau</b> (vue par défaut) dessine un arbre par bus BACnet à partir de P117
(ID de l'esclave) et P118 (ID du maître) : un contrôleur dont P117 est égal à P118 est un maître,
racine de son bus, avec ses esclaves à sa droite ; un esclave qui a lui-même des esclaves est un
relais, et les chaînes sont dessinées niveau par niveau. Un maître désigné mais non trouvé par le
scan apparaît comme un fantôme gris en pointillés. Les contrôleurs sans P117 ou P118 sont regroupés
à part.</p>
<p><b>📋  Liste</b> affiche le tableau, avec un filtre (description, IP, S/N, FW, ID BACnet, MAC).
Dans la liste, les deux ID BACnet se modifient directement et la description par un double clic ;
<b>💾  Sauvegarder</b> enregistre en flash les ID modifiés (un nouvel ID BACnet (DOI) ne s'applique
qu'après un redémarrage du contrôleur).</p>
<p>Un clic sélectionne le contrôleur ; un double clic dans l'architecture, ou
<b>🖥️  Ouvrir Monitor</b> avec une ligne sélectionnée, ouvre sa <i>fenêtre de configuration</i>.</p>

<h3>3. Outil de configuration réseau</h3>
<p><b>⚙️  Outil de config</b> ouvre l'<i>outil de configuration réseau</i> sur les contrôleurs listés :</p>
<ol>
<li><b>📂  Charger fichier…</b> : la référence est un fichier texte de configuration
(« Fichiers texte (*.txt) »), par exemple un export « orvela3_config.txt » de la fenêtre de
configuration. Un fichier d'un format plus récent que celui de l'outil est refusé.</li>
<li>Dans <i>Sélection des éléments à importer</i>, cochez les paramètres, transitions et exceptions
à garder, et choisissez pour le programme horaire et pour le calendrier <b>Remplacer</b> ou
<b>Fusionner</b>. Les paramètres réseau P111 à P118 (adresse IP, masque, passerelle, ID BACnet)
sont décochés par défaut.</li>
<li>Cochez les contrôleurs cibles ; la colonne <b>Diff</b> donne le nombre de différences après
comparaison.</li>
<li><b>🔍  Comparer</b> lit les contrôleurs cochés et les compare à la référence (sans référence,
au moins deux contrôleurs sont comparés entre eux). L'onglet <b>🔍  Comparaison</b> montre la
matrice détaillée des différences ; un double clic sur une cellule y corrige un paramètre ou
ajoute une exception sur un contrôleur, <b>💾  Enregistrer</b> les enregistre en flash, et la
matrice s'exporte en rapport CSV.</li>
<li><b>📤  Appliquer la config à tous les appareils sélectionnés</b> écrit la référence (en
remplacement ou en fusion) puis l'enregistre en flash : cette opération ne peut pas être annulée.</li>
</ol>
<p>Pour ouvrir la fenêtre de configuration d'un contrôleur, utilisez l'architecture ou
<b>🖥️  Ouvrir Monitor</b> de l'explorateur.</p>

<h3>4. Mise à jour firmware par lot</h3>
<p><b>⬆️  Mise à jour</b> ouvre la mise à jour firmware de tous les contrôleurs listés, par le port
TCP 5001 :</p>
<ul>
<li>Fichier (<b>… Parcourir</b>) : un package <b>.orvela3pkg</b>. Au niveau Administrateur seulement,
aussi une image brute <b>.bin</b>, dont on choisit le type (<b>FW Régulateur</b>, au moins 160 Ko,
ou <b>FW BLE</b>, au plus 120 Ko) et dont la taille et le CRC32 s'affichent.</li>
<li>Avec un package, chaque ligne indique ce qu'il fera (MaJ requise, déjà à jour, bloqué) ; les
contrôleurs à jour ou bloqués sont décochés. Un contrôleur à jour recoché peut être réinstallé
après confirmation.</li>
<li>Tableau des cibles : case d'inclusion, IP, description, S/N, versions, dernière MaJ,
progression et statut de chaque contrôleur.</li>
<li><b>⚡  Lancer la mise à jour</b> : après confirmation, les contrôleurs sont mis à jour l'un
après l'autre, avec une pause de 5 s entre deux contrôleurs (sauf pour une image BLE brute).
<b>Arrêter</b>, après confirmation, interrompt le contrôleur en cours et annule les suivants.</li>
<li><b>▶  Afficher le journal</b> montre le détail de chaque mise à jour.</li>
<li>Si une fenêtre de configuration est connectée en TCP à l'un des contrôleurs du lot, sa liaison
est libérée au début et reprise à la fin.</li>
</ul>

<h3>5. Rapport</h3>
<p><b>📄  Rapport</b> enregistre tous les contrôleurs trouvés dans un fichier CSV (séparateur « ; ») :
IP, S/N, description, ID BACnet, adresses MAC, versions des firmwares, dernière MaJ.
<b>🖨️  Export PDF</b> exporte la vue Architecture réseau en PDF.</p>
)HTML";

// The first paragraph and HELP_CONTROL state the same two conditions for opening the update from a
// configuration window: a TCP connection, and P110 set to a fixed address. The page also sends the
// reader to the troubleshooting tool after a failed controller update, and HELP_DIAGNOSTIC
// describes the actions it relies on, restarting the application and forcing an update. Renaming
// or removing one of those actions touches both pages.
extern const char HELP_FIRMWARE_TCP[] = R"HTML(
<h2>Mise à jour firmware — Ethernet (TCP)</h2>
<p>Le logiciel embarqué du contrôleur est mis à jour par Ethernet, sur le port TCP 5001.
Depuis la fenêtre de configuration, il faut être connecté en TCP et que le contrôleur ait une
adresse IP fixe (P110 sur « Statique »), car il redémarre pendant l'opération.</p>

<h3>Procédure</h3>
<ol>
<li>Vérifiez ou saisissez l'<b>Adresse IP</b> du contrôleur.</li>
<li><b>… Parcourir</b> : choisissez le package <b>.orvela3pkg</b> fourni par FELDRY. Seul le niveau
Administrateur peut aussi choisir une image firmware brute <b>.bin</b> ; aux autres niveaux, tout
autre fichier est refusé (« Fichier non autorisé »).</li>
<li>Pour une image <b>.bin</b> seulement, choisissez le type : <b>FW Régulateur</b> (au moins 160 Ko)
ou <b>FW BLE</b> (au plus 120 Ko) ; la taille et le CRC32 s'affichent. Un package contient ses
sections (Régul, BLE) et leurs versions : la fenêtre affiche pour chacune si elle sera mise à jour,
si elle est déjà à jour ou bloquée.</li>
<li>Cliquez sur <b>⚡ Lancer la mise à jour</b> ; pour un package, cochez ensuite les sections
à flasher.</li>
</ol>

<h3>Pendant la mise à jour</h3>
<ul>
<li>La barre de progression et la ligne d'état suivent les étapes ; <b>▶  Afficher le journal</b>
montre le détail.</li>
<li>Ne coupez ni l'alimentation ni le réseau du contrôleur. <b>❌ Annuler</b> ou la fermeture de la
fenêtre demande confirmation, puis interrompt la mise à jour.</li>
<li>En cas d'erreur pendant l'envoi, le transfert est abandonné. Une mise à jour du régulateur qui
échoue peut laisser le contrôleur dans son bootloader : l'outil <b>🛠️  Dépannage</b> de l'accueil
peut alors relancer l'application ou forcer une nouvelle mise à jour.</li>
<li>Après une mise à jour réussie du régulateur, le BenchKit fait repasser le contrôleur en mode
application et attend qu'il réponde ; une image BLE est transmise par le contrôleur à son module
BLE. La date de la mise à jour est ensuite enregistrée dans le contrôleur.</li>
<li>Ouverte depuis la fenêtre de configuration, la mise à jour coupe la liaison de cette fenêtre
au démarrage ; elle est rétablie à la fermeture de cette fenêtre-ci.</li>
</ul>
)HTML";

// The introduction to the steps says there are five and the ordered list has five items, so a step
// added to the list needs the number in the sentence changed as well. The verdict names are quoted
// in bold with the actions offered for each, and the same action may stand under more than one
// verdict: the RS485 attempt is listed for a corrupt application and again for closed ports, an
// unreachable address or a partial answer.
extern const char HELP_DIAGNOSTIC[] = R"HTML(
<h2>Diagnostic et dépannage réseau</h2>
<p>Cet outil analyse l'adresse IP d'un contrôleur, trouve la cause probable d'un défaut réseau et
liste les contrôleurs FELDRY du réseau local. Il s'ouvre par <b>🛠️  Dépannage</b> de l'accueil,
à tous les niveaux, lorsqu'aucune fenêtre de configuration n'est ouverte.</p>

<h3>Diagnostic d'une IP cible</h3>
<p>Saisissez une adresse IPv4 (par exemple 192.168.1.10) puis cliquez sur
<b>🔍  Diagnostiquer</b>. Les cinq étapes sont toujours toutes menées :</p>
<ol>
<li>ping ICMP ;</li>
<li>résolution ARP (adresse MAC) ;</li>
<li>port TCP 5000 (DVK), avec lecture du numéro de série ;</li>
<li>port TCP 5001 (mise à jour) ;</li>
<li>lecture de l'état du régulateur et identification sur le port 5001.</li>
</ol>

<h3>Verdicts et actions contextuelles</h3>
<ul>
<li><b>Contrôleur ORVELA3 fonctionnel (mode Application)</b> : <b>🖥  Se connecter</b> ouvre sa
fenêtre de configuration.</li>
<li><b>Contrôleur en BOOTLOADER</b> : <b>▶  Relancer l'application</b> demande au contrôleur de
repasser en application (attente jusqu'à 20 s) ; <b>📥  Forcer MaJ firmware</b> ouvre la mise à
jour firmware avec l'adresse IP déjà remplie.</li>
<li><b>Application corrompue</b> (la relance a échoué) : <b>📥  Forcer MaJ firmware</b> ou
<b>🔌  Essayer en RS485</b>.</li>
<li><b>Ports FELDRY fermés</b>, <b>IP injoignable</b> ou <b>Réponse partielle</b> :
<b>🔌  Essayer en RS485</b> ouvre une fenêtre de configuration sur son formulaire de connexion,
pour lire par exemple les paramètres IP du contrôleur.</li>
</ul>

<h3>Table ARP — contrôleurs détectés</h3>
<p>Le panneau de droite lit la table ARP du PC, garde les adresses dont la MAC est celle d'un
contrôleur FELDRY et les identifie sur le port 5001 : IP, MAC, numéro de série et état
(Application, Bootloader…). Le scan démarre à l'ouverture ; <b>🔄  Actualiser</b> le relance.
Un double clic sur une ligne recopie son IP dans le champ du diagnostic, sans lancer le diagnostic.</p>

<h3>Journal détaillé</h3>
<p>Le panneau <b>📋  Journal</b> montre chaque étape avec son heure : ce qui est tenté et ce qui
est obtenu (réponses, erreurs, numéro de série, état), en couleur selon le résultat.</p>
)HTML";

namespace {

// The one path from a constant to the screen. Both strings are read as UTF-8 up to their
// terminating zero, so this source has to be compiled with its literals in UTF-8; in another
// encoding the accents and emoji would come out wrong, in the title as well as in the page.
void run_page(const char *page, const char *title, QWidget *parent)
{
    HelpDialog dialog(QString::fromUtf8(page), QString::fromUtf8(title), parent);
    // exec() runs its own event loop and returns once the dialog is closed. Its result is ignored
    // because help has nothing to confirm, so the button, Escape and the window frame all count
    // the same. The dialog lives on the stack and is gone when this function returns.
    dialog.exec();
}

}  // namespace

// Rules for the elements inside the document. A widget's style sheet reaches the text browser's
// box but not the h2 or li elements of its HTML, so these rules have to travel with the page.
const QString &_help_page_style()
{
    // Built at the first call and kept until the program ends, which makes the returned reference
    // lasting; a palette colour is therefore read once. The three-argument arg() fills %1, %2 and
    // %3 in a single pass: C_TEXT goes to the body, C_HG_DEEPER to h2 and C_HG_BLUE to h3. The
    // percent sign in 150% is left alone because no digit follows it. A per cent value added here
    // must likewise not be followed directly by a digit.
    static const QString style =
        QStringLiteral("<style>"
                       "body { font-family: \"Segoe UI\", Arial, sans-serif; color: %1; line-height: 150%; }"
                       "h2 { color: %2; margin-top: 0px; }"
                       "h3 { color: %3; margin-top: 16px; margin-bottom: 6px; }"
                       "ul, ol { margin-left: 20px; }"
                       "li { margin-bottom: 4px; }"
                       "hr { border: none; border-top: 1px solid #b8d9ef; margin-top: 16px; margin-bottom: 16px; }"
                       "</style>")
            .arg(palette_text(C_TEXT), palette_text(C_HG_DEEPER), palette_text(C_HG_BLUE));
    return style;
}

// Builds three bands from top to bottom: a fixed header with the title, the browser with the page,
// and a footer with the close button. The page must be an HTML fragment without its own style
// block, as the shared one is put in front of it. Every widget has the dialog or one of its
// children as parent, so Qt deletes them all with the dialog and the members are plain pointers.
HelpDialog::HelpDialog(const QString &page, const QString &title, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    setMinimumSize(640, 520);
    resize(720, 600);
    // Called once the minimum and the preferred size are set, so that it works on the 720 by 600
    // asked for above and not on Qt's default size.
    fit_to_screen(this);

    auto *root = new QVBoxLayout(this);
    // No margin and no spacing here, so the header and footer colours reach the window's edges and
    // touch the browser. Each band sets its own inner margins instead.
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *header = new QFrame(this);
    // The style sheet below selects the frame by this name. QLabel is itself a QFrame, so a plain
    // QFrame selector would also give the title label the gradient and the yellow line. Renaming
    // the object without the selector would leave the header unstyled.
    header->setObjectName(QStringLiteral("header"));
    // The 5 px line is drawn inside this height, which leaves 43 px of gradient above it.
    header->setFixedHeight(48);
    header->setStyleSheet(QStringLiteral("QFrame#header { background: %1; border-bottom: 5px solid %2; }"
                                         "QFrame#header QLabel { background: transparent; }")
                              .arg(palette_text(HEADER_GRADIENT), palette_text(C_CON_YELL)));
    auto *header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(16, 0, 16, 0);
    _header_label = new QLabel(QStringLiteral("❓  ") + title, header);
    // A label otherwise guesses whether its text is rich; as plain text, a title containing a tag
    // or a < is shown as written.
    _header_label->setTextFormat(Qt::PlainText);
    _header_label->setStyleSheet(STYLE_LBL_HEADER_TITLE_SM);
    header_row->addWidget(_header_label);
    // Takes the spare width, which keeps the title at the left edge when the dialog is widened.
    header_row->addStretch();
    root->addWidget(header);

    _browser = new QTextBrowser(this);
    // A click on a web link opens it in the desktop's browser and leaves the help page in place,
    // instead of making this widget try to load it.
    _browser->setOpenExternalLinks(true);
    // Covers the widget itself: the white ground, the inner padding and the base font size of 12
    // px. The text colour is the same C_TEXT that the page style gives to the body.
    _browser->setStyleSheet(QStringLiteral("QTextBrowser { background: white; color: %1; font-size: 12px;"
                                           " padding: 16px; border: none; }")
                                .arg(palette_text(C_TEXT)));
    // setHtml replaces the whole document, so style and page have to go in together as one string;
    // a later call with a page alone would lose the heading colours and list spacing.
    _browser->setHtml(_help_page_style() + page);
    // The only band with a stretch factor, so it takes all height the others leave. At 600 px, the
    // header uses 48 and the browser gets the remaining 552 less the footer.
    root->addWidget(_browser, 1);

    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("help_footer"));
    // Asks Qt to paint this plain QWidget from its style sheet, which the white ground and the top
    // border depend on. The header needs no such attribute, being a QFrame.
    footer->setAttribute(Qt::WA_StyledBackground);
    // Selected by object name so that the border stays on the footer and is not inherited by the
    // button inside it. The line has the same colour as the hr rule of the page style.
    footer->setStyleSheet(QStringLiteral("QWidget#help_footer { background: white; border-top: 1px solid #b8d9ef; }"));
    auto *footer_row = new QHBoxLayout(footer);
    footer_row->setContentsMargins(16, 8, 16, 8);
    // Placed before the button, so the spare width pushes it to the right edge.
    footer_row->addStretch();
    _close = new QPushButton(QStringLiteral("Fermer"), footer);
    // Uses the two blues of the page headings: the h3 colour at rest and the darker h2 colour
    // under the pointer.
    _close->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 7px;"
                                         " padding: 6px 20px; font-weight: 700; }"
                                         "QPushButton:hover { background: %2; }")
                              .arg(palette_text(C_HG_BLUE), palette_text(C_HG_DEEPER)));
    // accept() ends the exec() in run_page, which then returns to the window that asked for help.
    connect(_close, &QPushButton::clicked, this, &QDialog::accept);
    footer_row->addWidget(_close);
    root->addWidget(footer);
}

// Like the four functions after it, returns only when the user has closed the page, so code after
// the call runs late. The parent is the window the dialog is modal over and centred on.
void show_help_home(QWidget *parent)
{
    run_page(HELP_HOME, "Aide — Accueil", parent);
}

// One page serves every access level: the text itself names the level from which a tab or command
// is available, so the caller has no level to pass.
void show_help_control(QWidget *parent)
{
    run_page(HELP_CONTROL, "Aide — Configuration ORVELA3", parent);
}

// Covers the explorer, the mass configuration tool and the batch update in a single page, so a
// help button in one of them opens at the top and not at its own section.
void show_help_network_config(QWidget *parent)
{
    run_page(HELP_NETWORK_CONFIG, "Aide — Configuration réseau", parent);
}

// Describes the update of a single controller; the batch procedure is in the page of
// show_help_network_config.
void show_help_firmware_tcp(QWidget *parent)
{
    run_page(HELP_FIRMWARE_TCP, "Aide — Mise à jour firmware TCP", parent);
}

// The page and the title are separate constants: changing the h2 heading of HELP_DIAGNOSTIC does
// not change the window title given here.
void show_help_diagnostic(QWidget *parent)
{
    run_page(HELP_DIAGNOSTIC, "Aide — Diagnostic réseau", parent);
}

// Returns a button that does nothing until the caller connects its clicked signal, usually to one
// of the functions above. It belongs to parent, which deletes it; with a null parent it is the
// caller's until a layout or widget adopts it. The caller also places it.
QPushButton *make_help_button(QWidget *parent)
{
    auto *button = new QPushButton(QStringLiteral("?"), parent);
    // The style below relies on this size: a radius of 14 is half of 28, which makes the square a
    // circle. Changing one means changing the other.
    button->setFixedSize(28, 28);
    button->setCursor(Qt::PointingHandCursor);
    // Enter in the hosting dialog must never open help.
    button->setAutoDefault(false);
    // Qt turns auto-default on for push buttons inside a dialog, and such a button becomes the
    // default as soon as it has the focus. With both off, a click or the space bar still works.
    button->setDefault(false);
    // White text on translucent white needs a dark or coloured ground, such as the header band of
    // a window; on a white page the button would hardly be seen. The ground shows through at rest
    // (0.18) and less under the pointer (0.35). Zero padding leaves the whole 28 px to the
    // question mark, so a wider padding set by an enclosing style sheet cannot clip it.
    button->setStyleSheet(QStringLiteral("QPushButton { background: rgba(255,255,255,0.18); color: white;"
                                         " border: 1px solid rgba(255,255,255,0.35); border-radius: 14px;"
                                         " font-size: 14px; font-weight: 700; padding: 0px; text-align: center; }"
                                         "QPushButton:hover { background: rgba(255,255,255,0.35); }"));
    return button;
}
