// The fitted parameters of one model equation for one pure component, with their
// ranges, figures, source and date, as a property program uses them: found among the
// stored data sets of the component in the public and private locations, or stored as
// the component's new recommended set. A stored record reads back exactly: numbers
// are written in a form that reads back to the same double.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/noncopyable.hpp>

#include "paramdb/TParameterDBIO.h"
#include "paramdb/TParameterDataset.h"

namespace quelbar {

// Errors: Load, SetCurrentComponent and SelectDatasetAt throw what reading a set
// into the record throws (TQWError, TParameterDatasetError, std::out_of_range); a
// component with no set, or folders that cannot be read, give false. Store and
// SaveDataset throw TQWError for an incomplete record and the errors of
// TParameterDBIO's stores: only "another writer holds it" is worth a retry. Memory that
// runs out throws TQWError "Not enough memory while ..." from these and from the
// accessors that copy texts and lists. Threads: one thread at a time, as for
// TParameterDBIO. Ownership: the object owns its TParameterDBIO and copies of the sets
// it found and chose; references it hands out (GetParameters, GetAdditionalValues) live
// as long as the object.
class TPCPEquationParameterDataset : boost::noncopyable {
 public:
  // The record of one parameter set. Its equation's parameters are named by the list
  // given at construction: position i is stored under the i-th name.
  class Data {
   public:
    // Throws TQWError when a name is empty, given twice, cannot be a key of the text
    // record, or could be mistaken for another key of a data set (a field key, a
    // reserved key, a component key C<digits>, or a name beginning with "str").
    explicit Data(std::vector<std::string> parameterNames);
    virtual ~Data();

    // Every field back to its empty value: numbers 0, texts and lists empty.
    virtual void Reset();
    // The position of the parameter the key names, or -1 for any other key.
    virtual int GetParameterIndex(const std::string& key) const;
    // The key of the parameter at the position; empty where there is none.
    virtual std::string GetParameterName(int position) const;

    std::int32_t component = 0;
    std::vector<double> parameters;
    std::map<std::string, double> additionalValues;
    // Every key begins with "str".
    std::map<std::string, std::string> stringValues;
    std::int32_t parameterCount = 0;
    double Tmin = 0.0, Tmax = 0.0;
    double Pmin = 0.0, Pmax = 0.0;
    double Error = 0.0;
    double RStat = 0.0;
    double Tc = 0.0;
    double Pc = 0.0;
    std::int32_t CASN = 0;
    std::string Author;
    std::string Source;
    std::string SourceFile;
    // In its stored form: line breaks as the byte 0x1F.
    std::string Comment;
    std::int16_t DateD = 0, DateM = 0, DateY = 0;
    std::int16_t DIPPRNote = 0;
    std::int32_t setNum = 0;

   private:
    std::vector<std::string> parameterNames;
  };

  // An object bound to one equation for its lifetime; parameterNames as for Data.
  TPCPEquationParameterDataset(int equationId, std::vector<std::string> parameterNames);
  virtual ~TPCPEquationParameterDataset();

  virtual void Reset();
  // Empties the record, finds the component's data sets of this equation in both
  // locations (unless that component was searched last and force is false), chooses
  // the recommended one and fills the record from it. False when none was chosen.
  virtual bool Load(int component, bool force);
  // Stores the record for the component at the location as its new recommended data
  // set, taking the mark from the set that held it. Fills in today's date and the
  // user's name as author where they are missing; those stay in the record.
  virtual bool Store(int component, int location);

  virtual void SetComponent(int component);
  // Replaces the parameters and sets their count.
  virtual void SetParameters(const std::vector<double>& parameters);
  virtual void SetPressureRange(double Pmin, double Pmax);
  virtual void SetTemperatureRange(double Tmin, double Tmax);
  virtual void SetError(double error);
  virtual void SetRStat(double rStat);
  virtual void SetPc(double Pc);
  virtual void SetTc(double Tc);
  virtual void SetCASN(int CASN);
  virtual void SetAuthor(const std::string& author);
  virtual void SetSource(const std::string& source);
  virtual void SetSourceFile(const std::string& sourceFile);
  // Keeps the comment in its stored form: each line break becomes the byte 0x1F.
  virtual void SetComment(const std::string& comment);
  virtual void SetDate(short day, short month, short year);
  virtual void SetDIPPRNote(short note);
  // A name already present keeps its value.
  virtual void AddAdditionalValue(const std::string& name, double value);
  // Stored under the name with the prefix "str" (added when missing); a key already
  // present keeps its value.
  virtual void AddStringValue(const std::string& name, const std::string& value);

  virtual int GetComponent();
  // The record's own list: changes made through it leave the parameter count alone.
  virtual std::vector<double>& GetParameters();
  virtual void GetPressureRange(double& Pmin, double& Pmax);
  virtual void GetTemperatureRange(double& Tmin, double& Tmax);
  virtual double GetError();
  virtual double GetRStat();
  virtual double GetTc();
  virtual double GetPc();
  virtual int GetCASN();
  virtual std::string GetAuthor();
  virtual std::string GetSource();
  virtual std::string GetSourceFile();
  // In its stored form, line breaks as the byte 0x1F.
  virtual std::string GetComment();
  // Source, one blank, comment.
  virtual std::string GetSourceAndComment();
  virtual void GetDate(short& day, short& month, short& year);
  virtual short GetDIPPRNote();
  // The set number of the current data set when the record was last filled from one.
  virtual int GetSetNum();
  virtual bool HasComponent();
  // Throws TQWError when the name is not stored.
  virtual double GetAdditionalValue(const std::string& name);
  virtual bool HasAdditionalValue(const std::string& name);
  virtual std::map<std::string, double>& GetAdditionalValues();
  // Finds the value with or without the prefix "str"; throws TQWError when missing.
  virtual std::string GetStringValue(const std::string& name);

  // Fills the record from a data set: parameters by their names, the field keys,
  // texts under keys beginning with "str", every other key as a number. Throws
  // TQWError for a malformed number or a parameter stored without those before it,
  // TParameterDatasetError for missing component keys; the data set is not changed.
  virtual bool FromKeyValues(TParameterDataset& source);
  // Empties target and writes the record into it as the recommended data set of the
  // equation and component. Throws TQWError when parameters, temperature range, date,
  // author or source are missing, when a number is not finite, and when a key or text
  // could not be stored in a text record unchanged. The record is not changed.
  virtual bool ToKeyValues(int equationId, TParameterDataset& target);

  // The number of data sets the last search found.
  virtual int GetDatasetCount();
  // Chooses among the found data sets: the only one, else the first recommended one,
  // else the first without a mark; a set marked not recommended only when it is alone.
  virtual bool SelectRecommended();
  // The pairs of the current data set in key order; empty when there is none.
  virtual std::list<std::pair<std::string, std::string>> GetCurrentKeyValues();
  virtual std::string GetCurrentText();
  // 0 no mark, 1 recommended, 2 not recommended.
  virtual std::uint8_t GetCurrentAutoSelect();
  // -1 when there is no current data set, or it has no such key.
  virtual int GetCurrentSetNum();
  virtual int GetCurrentLocation();
  // Makes a copy of the data set the current one; true when it is not empty. The record
  // is left as it was.
  virtual bool SelectDataset(const TParameterDataset& dataset);
  // Makes the found data set at the index the current one and fills the record from it.
  // Nothing when none was found; std::out_of_range for an index outside the found sets.
  virtual void SelectDatasetAt(int index);
  // Forgets the found data sets and the current one, but not the component searched:
  // searching it again needs force.
  virtual void RemoveAllDatasets();
  // Searches the component's data sets unless it was searched last and force is false,
  // then chooses among them as SelectRecommended does.
  virtual bool SetCurrentComponent(int component, bool force);
  // Adds the data set at the location, taking the recommended mark from another set of
  // the same components and equation; true when it was stored. The component is unused.
  virtual bool SaveDataset(int component, TParameterDataset& dataset, int location);

  // Stores the components as COUNT and C1..Cn of the data set.
  static void SetComponentKeys(TParameterDataset& target, const std::vector<int>& components);

 protected:
  Data data;
  const std::int32_t equationId;
  TParameterDataset current;
  std::vector<TParameterDataset> datasets;
  // 0 names no component, so the first search always runs.
  std::int32_t lastComponent = 0;
  std::unique_ptr<TParameterDBIO> dbio;

 private:
  std::string EquationSuffix() const;
  void Put(TParameterDataset& target, const std::string& key, const std::string& value) const;
  void Put(TParameterDataset& target, const std::string& key, double value) const;
};

}  // namespace quelbar
