/*
 * Holds the fixed English-to-Spanish label table and turns a classifier's labels into search tags.
 * Each label is lower-cased and followed by its Spanish tag, when the table has one and that tag
 * is not already in the output.
 */
#include "library/vision/VisionTagger.h"

#include <algorithm>

namespace orv::library::vision {

// English classification labels and the Spanish tag each adds. Most Spanish
// tags are written without accents, as photographers type them in a search.
const std::unordered_map<std::string, std::string>& VisionTagger::tagTranslations() {
    // The table is built once on first use and shared by every call. All keys are lower case, to
    // match the lower-cased lookup in bilingualTags. Several keys share a Spanish value (child and
    // boy, boat and ship, watch and clock, shop and store, city and cityscape). Some values equal
    // their key (animal, pizza, piano, plaza, hotel, bar, festival), which the duplicate check in
    // bilingualTags accounts for.
    static const std::unordered_map<std::string, std::string> table{
    {"people", "gente"}, {"person", "persona"}, {"adult", "adulto"}, {"child", "niño"}, {"baby", "bebe"},
    {"man", "hombre"}, {"woman", "mujer"}, {"girl", "niña"}, {"boy", "niño"}, {"face", "cara"},
    {"portrait", "retrato"}, {"smile", "sonrisa"}, {"crowd", "multitud"}, {"outdoor", "exterior"},
    {"indoor", "interior"}, {"sky", "cielo"}, {"cloud", "nube"}, {"cloudy", "nublado"}, {"sunset", "atardecer"},
    {"sunrise", "amanecer"}, {"sun", "sol"}, {"moon", "luna"}, {"night", "noche"}, {"star", "estrella"},
    {"rainbow", "arcoiris"}, {"beach", "playa"}, {"sea", "mar"}, {"ocean", "oceano"}, {"water", "agua"},
    {"lake", "lago"}, {"river", "rio"}, {"waterfall", "cascada"}, {"wave", "ola"}, {"mountain", "montaña"},
    {"hill", "colina"}, {"rock", "roca"}, {"sand", "arena"}, {"snow", "nieve"}, {"ice", "hielo"},
    {"desert", "desierto"}, {"island", "isla"}, {"tree", "arbol"}, {"forest", "bosque"}, {"plant", "planta"},
    {"flower", "flor"}, {"grass", "hierba"}, {"leaf", "hoja"}, {"garden", "jardin"}, {"park", "parque"},
    {"field", "campo"}, {"farm", "granja"}, {"landscape", "paisaje"}, {"nature", "naturaleza"}, {"animal", "animal"},
    {"dog", "perro"}, {"cat", "gato"}, {"bird", "pajaro"}, {"horse", "caballo"}, {"fish", "pez"},
    {"insect", "insecto"}, {"butterfly", "mariposa"}, {"food", "comida"}, {"drink", "bebida"}, {"coffee", "cafe"},
    {"tea", "te"}, {"wine", "vino"}, {"beer", "cerveza"}, {"fruit", "fruta"}, {"vegetable", "verdura"},
    {"dessert", "postre"}, {"bread", "pan"}, {"cake", "tarta"}, {"pizza", "pizza"}, {"building", "edificio"},
    {"architecture", "arquitectura"}, {"house", "casa"}, {"church", "iglesia"}, {"castle", "castillo"},
    {"bridge", "puente"}, {"tower", "torre"}, {"street", "calle"}, {"road", "carretera"}, {"city", "ciudad"},
    {"cityscape", "ciudad"}, {"urban", "urbano"}, {"skyline", "horizonte urbano"}, {"plaza", "plaza"},
    {"monument", "monumento"}, {"fountain", "fuente"}, {"stairs", "escaleras"}, {"car", "coche"},
    {"vehicle", "vehiculo"}, {"bicycle", "bicicleta"}, {"motorcycle", "moto"}, {"bus", "autobus"}, {"train", "tren"},
    {"boat", "barco"}, {"ship", "barco"}, {"airplane", "avion"}, {"subway", "metro"}, {"sign", "letrero"},
    {"text", "texto"}, {"art", "arte"}, {"painting", "pintura"}, {"sculpture", "escultura"}, {"statue", "estatua"},
    {"museum", "museo"}, {"music", "musica"}, {"guitar", "guitarra"}, {"piano", "piano"}, {"concert", "concierto"},
    {"sport", "deporte"}, {"ball", "pelota"}, {"football", "futbol"}, {"basketball", "baloncesto"},
    {"tennis", "tenis"}, {"swimming", "natacion"}, {"surfing", "surf"}, {"skiing", "esqui"},
    {"skateboard", "monopatin"}, {"light", "luz"}, {"fire", "fuego"}, {"smoke", "humo"}, {"fog", "niebla"},
    {"rain", "lluvia"}, {"storm", "tormenta"}, {"shadow", "sombra"}, {"reflection", "reflejo"},
    {"silhouette", "silueta"}, {"window", "ventana"}, {"door", "puerta"}, {"wall", "pared"}, {"room", "habitacion"},
    {"kitchen", "cocina"}, {"bedroom", "dormitorio"}, {"furniture", "mueble"}, {"table", "mesa"}, {"chair", "silla"},
    {"bed", "cama"}, {"lamp", "lampara"}, {"candle", "vela"}, {"book", "libro"}, {"paper", "papel"},
    {"computer", "ordenador"}, {"phone", "telefono"}, {"camera", "camara"}, {"watch", "reloj"}, {"clock", "reloj"},
    {"glasses", "gafas"}, {"hat", "sombrero"}, {"clothing", "ropa"}, {"dress", "vestido"}, {"shoe", "zapato"},
    {"bag", "bolso"}, {"jewelry", "joya"}, {"toy", "juguete"}, {"wedding", "boda"}, {"party", "fiesta"},
    {"celebration", "celebracion"}, {"festival", "festival"}, {"market", "mercado"}, {"shop", "tienda"},
    {"store", "tienda"}, {"restaurant", "restaurante"}, {"cafe", "cafeteria"}, {"bar", "bar"}, {"hotel", "hotel"},
    {"bakery", "panaderia"},
    };
    return table;
}

// The output keeps the labels' order, each English label before its translation. For example, Dog,
// Cat gives dog, perro, cat, gato; boat, ship gives boat, barco, ship, since barco is already
// there; animal gives only animal. English labels themselves are not de-duplicated, and an empty
// input gives an empty vector.
std::vector<std::string> VisionTagger::bilingualTags(const std::vector<std::string>& labels) {
    const auto& table = tagTranslations();
    std::vector<std::string> out;
    for (const auto& raw : labels) {
        // The label is lower-cased before the lookup, so labels the classifier capitalises still
        // match the table.
        std::string label = lowerCased(raw);
        auto it = table.find(label);
        // The label goes in before the check below, so a translation equal to its own label is
        // found there and not added a second time.
        out.push_back(std::move(label));
        if (it == table.end()) continue;
        // This is a linear scan of everything output so far, English labels included, so a Spanish
        // tag that is already present from any earlier label is skipped.
        if (std::find(out.begin(), out.end(), it->second) == out.end()) out.push_back(it->second);
    }
    return out;
}

}  // namespace orv::library::vision
