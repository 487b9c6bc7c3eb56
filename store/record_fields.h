#pragma once
// The stored business record's fields and the header each file gives them: the one table that the
// main window's record export, the history export and the console harvest's files read, so a
// header is spelled in one place only.
#include <array>
#include <string_view>

namespace qx {

struct RecordField {
    std::string_view key;
    // The main window's record export (Turkish); empty for fields it lists under their own name.
    std::string_view record_export_header;
    // The history window's export (English).
    std::string_view history_header;
    // The console harvest's Excel and CSV files; empty for fields those files do not have.
    std::string_view harvest_file_header;
};

// The twelve harvested fields in record order, then what the store adds when it saves a record,
// then where the e-mail came from, then the listing's facts beyond the twelve fields. This order is also the record export's order of its known
// columns (the origin it lists under its own name, as it came after the specified ones).
inline constexpr std::array<RecordField, 24> RECORD_FIELDS{{
    {"il", "İl", "Province", "İl"},
    {"ilce", "İlçe", "District", "İlçe"},
    {"isim", "Firma Ünvanı", "Company Name", "Firma Ünvanı"},
    {"faaliyet_alani", "Faaliyet Alanı", "Sector", "Faaliyet Alanı"},
    {"telefon", "Telefon", "Phone", "Telefon (1)"},
    {"telefon_2", "Telefon 2", "Phone 2", "Telefon (2)"},
    {"web_sitesi", "Web Sitesi", "Website", "Web Sitesi"},
    {"email", "E-posta", "Email", "Email"},
    {"adres", "Adres", "Address", "Adres"},
    {"puan", "Puan", "Rating", "Puan"},
    {"yorum_sayisi", "Yorum Sayısı", "Review Count", "Yorum Sayısı"},
    {"maps_url", "Google Maps URL", "Google Maps URL", "Google Maps URL"},
    {"created_at", "Kayıt Tarihi", "Created At", ""},
    {"updated_at", "Güncelleme Tarihi", "Updated At", ""},
    {"user_id", "", "User ID", ""},
    {"terminal_id", "", "Terminal ID", ""},
    {"email_kaynagi", "", "Email Origin", "Email Kaynağı"},
    {"enlem", "", "Latitude", "Enlem"},
    {"boylam", "", "Longitude", "Boylam"},
    {"yer_kimligi", "", "Feature ID", "Yer Kimliği"},
    {"yer_kodu", "", "Place ID", "Yer Kodu"},
    {"calisma_saatleri", "", "Opening Hours", "Çalışma Saatleri"},
    {"durum", "", "Status", "Durum"},
    {"sosyal_medya", "", "Social Media", "Sosyal Medya"},
}};

// The console harvest's files put the sector after the e-mail, then where the e-mail came from,
// then the listing's facts.
inline constexpr std::array<std::string_view, 20> HARVEST_FILE_ORDER{
    "il",    "ilce",           "isim",  "telefon", "telefon_2",    "web_sitesi",
    "email", "faaliyet_alani", "adres", "puan",    "yorum_sayisi", "maps_url", "email_kaynagi",
    "enlem", "boylam", "yer_kimligi", "yer_kodu", "calisma_saatleri", "durum", "sosyal_medya"};

// The field with this key; nullptr for a field of no header of its own.
constexpr const RecordField* find_record_field(std::string_view key) {
    for (const RecordField& field : RECORD_FIELDS) {
        if (field.key == key) return &field;
    }
    return nullptr;
}

}  // namespace qx
